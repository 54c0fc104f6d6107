// Load jobs: starting the task "f", its body, the importer call with the kept
// source, pages on demand, and the mapping of results to reported kinds.
// Umo_Document_ here: load claims and tasks, importer and importer state, requested pages.
#include "engine/document/load_job.h"
#include "engine/document/page_list.h"
#include "engine/document/page_window.h"

#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "engine/document/document_internal.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "runtime/ustr.h"

namespace {

// Runs document loads as background tasks and reports their outcome as events on the engine's main
// queue. Umo_load claims the document, builds a job and submits it; Umo_LoadJob_run opens the
// source, has an importer chosen and called, and converts requested pages; Umo_LoadJob_done
// reports the result and frees the job. A document paged on demand goes through the same path
// again for each new page, without opening a source. The claim and the task pointer are guarded by
// taskLock, while the importer, its state and the page numbers are guarded by the document's read
// and write locks.
constexpr std::uint32_t k_loadStack = 65536;
constexpr int k_loadPriority = 1;
constexpr std::uint32_t k_openFlags = VfsOpen_read | VfsOpen_randomAccess;  // 17
constexpr std::uint32_t k_cacheMode = 2;
constexpr std::uint32_t k_urlPathPart = 4;
constexpr std::uint32_t k_docFlagPagesOnDemand = 4;

// Refusals of encrypted documents by the Word, PowerPoint and Excel importers.
bool isEncryptedRefusal(ErrorNumber err)
{
    return err == Err_docEncrypted || err == Err_pptEncrypted || err == Err_xlsEncrypted;
}

// Results of other subsystems' importers that count as success.
bool countsAsSuccess(ErrorNumber err)
{
    return err == Err_importDoneElsewhere || err == Err_importAccepted;
}

// The caller owns the copy. Null means that there is no text to show or that copying failed, and
// the result is posted all the same.
char16_t* errorTextCopy(ErrorNumber err)
{
    const char16_t* text = Pal_errorText(err);
    return text != nullptr ? UStr_dup(text) : nullptr;
}

// A size that cannot be read counts as 0, so in Importer_loadDocument it does not stop the source
// from being kept.
std::uint64_t contentSize(Umo_Document* document)
{
    std::uint64_t size = 0;
    return Umo_Document_getContentSize(document, &size) == Err_none ? size : 0;
}

// 64-bit size of a stream; false when it cannot tell.
bool streamSize(VfsHandle* stream, std::uint64_t* size)
{
    VfsAnswer answer;
    if (Vfs_control(stream, VfsControl_size, &answer) != Err_none || answer.size == nullptr)
        return false;
    *size = *answer.size;
    return true;
}

// The stream is null once an importer has taken it, and the URL is null for page requests, so the
// calls here have to accept null. The node reference is not dropped here; it must be released
// before.
void freeJob(Umo_LoadJob* job)
{
    (void)Vfs_close(job->stream);
    Url_destroy(job->url);
    Heap_free(job->pathText);
    Disposable_release(&job->loadData);
    Heap_free(job);
}

// Posts a load result of kind on the engine's main queue; text passes to
// the event.
ErrorNumber postResult(Umo_Document* document, EventQueue* queue, std::uint32_t kind, ErrorNumber error,
                       char16_t* text)
{
    Umo_LoadResultPost post{kind, error, nullptr, text};
    return Umo_postLoadResult(document, queue, &post);
}

}  // namespace

// ---- Claiming and the task ----

int Umo_Document_claimLoad(Umo_Document* document)
{
    // Test and set happen under one lock, so of two threads that ask at once only one gets 1. The
    // claim lasts until Umo_Document_unclaimLoad, a failed submit or Umo_Document_detachLoadTask
    // clears it.
    PalLockGuard guard(&document->taskLock);
    if (document->loadBusy != 0)
        return 0;
    document->loadBusy = 1;
    return 1;
}

void Umo_Document_unclaimLoad(Umo_Document* document)
{
    PalLockGuard guard(&document->taskLock);
    document->loadBusy = 0;
}

ErrorNumber Umo_submitDocumentTask(Umo_Document* document, void (*entry)(void*), void* data, void (*cancel)(void*))
{
    // The manager hears of the task before it can run, so its end cannot be announced ahead of its
    // start. A failed submit is paired with loadTaskEnded below.
    Umo_Manager_loadTaskStarted(document);
    // The lock is held across the submit so that a task that finishes at once waits in
    // Umo_Document_detachLoadTask until loadTask has been stored.
    PalLock_enter(&document->taskLock);
    document->loadBusy = 1;
    ErrorNumber err =
        Task_submit(document->engine, &document->loadTask, k_loadPriority, entry, data, cancel, k_loadStack, "f");
    if (err != Err_none) {
        document->loadTask = nullptr;
        document->loadBusy = 0;
    }
    PalLock_leave(&document->taskLock);
    if (err != Err_none)
        Umo_Manager_loadTaskEnded(document);
    return err;
}

ErrorNumber Umo_Document_detachLoadTask(Umo_Document* document)
{
    PalLock_enter(&document->taskLock);
    // The pointer is taken out under the lock, so only one caller gets to release the task; the
    // release itself runs after the lock is left.
    Task* task = document->loadTask;
    document->loadTask = nullptr;
    document->loadBusy = 0;
    PalLock_leave(&document->taskLock);
    Task_release(task);
    return Err_none;
}

ErrorNumber Umo_Document_cancelLoad(Umo_Document* document)
{
    if (document == nullptr)
        return Err_none;
    // Holding the lock keeps Umo_Document_detachLoadTask from releasing the task during the
    // cancel. Images are stopped even when no load task exists, and the result is that of the
    // cancel alone.
    PalLockGuard guard(&document->taskLock);
    ErrorNumber err = document->loadTask != nullptr ? Task_cancel(document->loadTask) : Err_none;
    Umo_Document_stopImages(document);
    return err;
}

// Takes over url and loadData on every path, including refusal. A document that is already busy
// drops the request without posting a result; other failures to start are posted as events, since
// nothing is returned.
void Umo_load(EngineContext* ctx, Umo_Document* document, Umo_Node* node, Url* url, Disposable* loadData)
{
    if (ctx == nullptr || document == nullptr || node == nullptr || Umo_Document_claimLoad(document) == 0) {
        Url_destroy(url);
        Disposable_release(&loadData);
        return;
    }
    // Preset so that a failed job allocation reaches the report below with the right error.
    ErrorNumber err = Err_outOfMemory;
    auto* job = static_cast<Umo_LoadJob*>(Heap_calloc(1, sizeof(Umo_LoadJob)));
    if (job != nullptr) {
        job->ctx = ctx;
        job->url = url;
        job->document = document;
        job->loadData = loadData;
        // The zeroed job would name page 0 as failed, and Umo_LoadJob_done would then ignore a
        // waiting request for page 0; -1 stands for no failed page.
        job->failedPage = -1;
        // The job holds its own reference to the node while the task waits and runs. It is dropped
        // below when the submit fails, otherwise in Umo_LoadJob_report.
        err = Umo_Node_addRefWhenAlive(document, node, &job->node);
        if (err == Err_none) {
            err = Umo_submitDocumentTask(document, Umo_LoadJob_run, job, Umo_LoadJob_done);
            if (err == Err_none)
                return;
            Umo_Node_release(document, job->node);
        }
    }
    std::uint32_t kind = isEncryptedRefusal(err) ? Umo_LoadResult_encrypted : Umo_LoadResult_failed;
    (void)postResult(document, ctx->mainQueue, kind, err, errorTextCopy(err));
    Umo_Document_unclaimLoad(document);
    // An allocated job already owns url and loadData, so freeJob releases them; releasing them
    // directly as well would free them twice.
    if (job != nullptr) {
        freeJob(job);
    } else {
        Url_destroy(url);
        Disposable_release(&loadData);
    }
}

void Umo_LoadJob_run(void* data)
{
    auto* job = static_cast<Umo_LoadJob*>(data);
    EngineContext* ctx = job->ctx;
    Umo_Document* document = job->document;
    Umo_Notification started{Umo_Notify_loadStarted, document, nullptr, 0};
    (void)Umo_postEvent(ctx->mainQueue, &started);
    // Umo_LoadJob_report relies on this mark to tell a load that ran from one cancelled while
    // waiting, because both can carry Err_none.
    job->started = 1;

    ErrorNumber err = Err_none;
    // A document already paged on demand has been imported, and its page requests come with a null
    // URL, so opening and choosing are skipped.
    if (!Umo_Document_isPagedOnDemand(document)) {
        err = [&]() -> ErrorNumber {
            job->pathText = Url_toString(job->url, k_urlPathPart);
            if (job->pathText == nullptr)
                return Err_outOfMemory;
            job->openClass = Vfs_classFromExtension(job->pathText);
            ErrorNumber e = Vfs_isNetworkUrl(ctx, job->url) != 0
                                ? Vfs_openCached(job->url, k_openFlags, &job->stream, nullptr, ctx, k_cacheMode)
                                : Vfs_open(job->url, job->openClass | k_openFlags, &job->stream, nullptr, ctx);
            if (e != Err_none)
                return e;
            std::uint64_t size = 0;
            if (streamSize(job->stream, &size)) {
                // The default of -1 becomes 4294967295 as an unsigned value, so even without a
                // setting a stream above that size is refused. With a setting of 1000, 1000 bytes
                // pass and 1001 fail. A stream of unknown size is not checked.
                auto limit = static_cast<std::uint32_t>(
                    PalConfig_getInt(ctx, ctx->config, u"x", u"translateFileSize", -1));
                if (size > limit)
                    return Err_loadTooLarge;
            }
            // The document takes its URL, importer and MIME type together;
            // a load no importer takes still names its URL.
            const ErrorNumber chosen = Importer_choose(ctx, job->stream, &job->mimeType, &job->importer);
            Umo_ImportStart start;
            start.url = job->url;
            if (chosen == Err_none) {
                start.importer = job->importer;
                start.mimeType = job->mimeType;
            }
            // An error from here wins over the error of the choice, which is returned only after
            // the document has taken its URL.
            if ((e = Umo_Document_beginImport(document, &start)) != Err_none)
                return e;
            if (chosen != Err_none)
                return chosen;
            return Importer_loadDocument(job);
        }();
    }
    // Asked again after the import, so a first load that leaves the document paged on demand goes
    // straight on to convert the requested page.
    if (err == Err_none && Umo_Document_isPagedOnDemand(document))
        err = Importer_convertPendingPages(job);
    job->result = err;
}

ErrorNumber Importer_loadDocument(Umo_LoadJob* job)
{
    EngineContext* ctx = job->ctx;
    VfsHandle* duplicate = nullptr;
    std::uint64_t size = 0;
    // The duplicate has to be made before the load, since the importer takes the stream. It is
    // made only for a network source of known size below the limit; failing to make one is no
    // error and just means that no source is kept.
    if (Vfs_isNetworkUrl(ctx, job->url) != 0 && streamSize(job->stream, &size) && size < Umo_keptSourceLimit) {
        if (Vfs_duplicate(job->stream, &duplicate) != Err_none)
            duplicate = nullptr;
    }
    Importer* importer = job->importer;
    VfsHandle* stream = job->stream;
    job->stream = nullptr;  // the importer takes it whatever happens
    ErrorNumber err = importer->load(ctx, importer, job->loadData, stream, job->document, job->node);
    // The content must be below the limit too, not only the transferred stream. Once keepSource
    // succeeds the document has the duplicate; otherwise it is closed below, and a keepSource
    // error becomes the result of the load.
    if (err == Err_none && duplicate != nullptr && contentSize(job->document) < Umo_keptSourceLimit) {
        if ((err = Umo_Document_keepSource(job->document, duplicate)) == Err_none)
            return Err_none;
    }
    (void)Vfs_close(duplicate);
    return err;
}

ErrorNumber Importer_convertPendingPages(Umo_LoadJob* job)
{
    Umo_Document* document = job->document;
    if (Umo_Document_getImporterState(document) == nullptr)
        return Err_none;
    Importer* importer = Umo_Document_getImporter(document);
    ErrorNumber err = Err_none;
    for (;;) {
        // Both pages are read anew on each turn, so a request made during a conversion is served
        // by the same job. With page 2 current and 5 requested, 5 is converted; if 7 was requested
        // meanwhile, the next turn converts 7.
        std::int32_t target = Umo_Document_getRequestedPage(document);
        std::int32_t current = Umo_Document_getCurrentPage(document);
        if (target == current)
            break;
        if (importer == nullptr || importer->loadPage == nullptr)
            return Err_badArgument;
        (void)Umo_Document_setFlowUnloaded(document, static_cast<std::uint32_t>(target), 0);
        err = importer->loadPage(document, target);
        if (err != Err_none) {
            (void)Umo_Document_setFlowUnloaded(document, static_cast<std::uint32_t>(target), 1);
            // Remembered so that Umo_LoadJob_done does not start another load for the page that
            // has just failed, which could repeat without end.
            job->failedPage = target;
            return err;
        }
        // The old page is unloaded only after the new one has succeeded, so a failure leaves it in
        // place as the current page. A negative number means that there is no earlier page to
        // unload.
        if (current >= 0)
            (void)Umo_Document_setFlowUnloaded(document, static_cast<std::uint32_t>(current), 1);
        Umo_Document_setCurrentPage(document, target);
    }
    return err;
}

ErrorNumber Umo_LoadJob_report(Umo_LoadJob* job)
{
    ErrorNumber r = job->result;
    // A stop often surfaces as some other error, such as a broken read, and is reported as aborted
    // instead. A load that succeeded before the stop took effect stays a success.
    if (r != Err_none && PalThread_stopRequested(job->ctx) != Err_none)
        r = Err_stopped;
    bool success = false;
    std::uint32_t kind = Umo_LoadResult_failed;
    char16_t* text = nullptr;
    if (r == Err_none) {
        // The job starts out zeroed, so Err_none without the started mark means that the body
        // never ran.
        if (job->started != 0) {
            success = true;
        } else {
            kind = Umo_LoadResult_aborted;
            text = UStr_dup(u"Aborted");
        }
    } else if (countsAsSuccess(r)) {
        success = job->started != 0;
    } else if (r == Err_outOfMemory) {
        kind = Umo_LoadResult_outOfMemory;
        text = errorTextCopy(r);
    } else if (r == Err_stopped) {
        kind = Umo_LoadResult_aborted;
        text = errorTextCopy(r);
    } else if (isEncryptedRefusal(r)) {
        kind = Umo_LoadResult_encrypted;
        text = errorTextCopy(r);
    } else if (r == Err_importerNoMimeType) {
        text = UStr_dup(u"No mimetype available");
    } else if (r == Err_importerNone) {
        kind = Umo_LoadResult_noImporter;
        // For this kind the text carries the MIME type that no importer took, not an error
        // message. It is copied before freeJob closes the stream.
        text = job->mimeType != nullptr ? UStr_dup(job->mimeType) : nullptr;
    } else {
        text = errorTextCopy(r);
    }
    // The job's reference ends here, so a follow-up load that passes on job->node has to be
    // started before this function is called.
    Umo_Node_release(job->document, job->node);
    job->node = nullptr;
    if (success) {
        job->result = Err_none;
        Umo_Notification n{Umo_Notify_loadFinished, job->document, nullptr, 0};
        return Umo_postEvent(job->ctx->mainQueue, &n);
    }
    job->result = r;
    return postResult(job->document, job->ctx->mainQueue, kind, r, text);
}

void Umo_LoadJob_done(void* data)
{
    auto* job = static_cast<Umo_LoadJob*>(data);
    Umo_Document* document = job->document;
    if (Umo_Document_isPagedOnDemand(document)) {
        // A request whose load found this job still owning the document was
        // dropped by Umo_load; it is read again once the document is free.
        // A listener told of the outcome below may ask for the next page at
        // once and finds the document free. A job that never ran (cancelled)
        // or a page that has just failed starts nothing.
        (void)Umo_Document_detachLoadTask(document);
        const std::int32_t asked = Umo_Document_getRequestedPage(document);
        // The new load takes its own node reference while this job still holds one. Suppose page 3
        // is current and page 6 was asked for after the last look at the request: 6 differs from
        // both 3 and failedPage, so a new job starts.
        if (job->started != 0 && job->node != nullptr && asked != job->failedPage &&
            asked != Umo_Document_getCurrentPage(document) && PalThread_stopRequested(job->ctx) == Err_none)
            Umo_load(job->ctx, document, job->node, nullptr, nullptr);
    }
    (void)Umo_LoadJob_report(job);
    // Comes last because the report still reads the job's document, context and MIME type.
    freeJob(job);
}

// ---- Pages on demand ----

bool Umo_Document_isPagedOnDemand(Umo_Document* document)
{
    if (document == nullptr)
        return false;
    Umo_readLock(document);
    // Both conditions are read under one lock so that they belong together. The mode must be
    // exactly 1 and bit value 4 must be set: flags of 6 pass, flags of 3 do not.
    bool paged = document->pageOnDemand == 1 && (document->docFlags & k_docFlagPagesOnDemand) != 0;
    Umo_readUnlock(document);
    return paged;
}

ErrorNumber Umo_Document_requestPage(Umo_Document* document, Umo_Node* node, std::int32_t page)
{
    if (document == nullptr)
        return Err_nullArgument;
    if (Umo_Document_isPagedOnDemand(document)) {
        // The page is stored before the load is asked for. If a job is already running, Umo_load
        // drops the call, but that job or its Umo_LoadJob_done still finds the number here.
        ErrorNumber err = Umo_Document_setRequestedPage(document, page);
        if (err != Err_none)
            return err;
        if (page != Umo_Document_getCurrentPage(document))
            Umo_load(document->engine, document, node, nullptr, nullptr);
    }
    // The pages that keep thumbnails follow the page chosen (a document
    // without a view state has no window to move).
    Umo_ViewState* view = nullptr;
    Umo_Document_viewState(document, &view);
    return view != nullptr ? Umo_Document_setPageWindow(document, page) : ErrorNumber{Err_none};
}

ErrorNumber Umo_Document_setImporter(Umo_Document* document, Importer* importer)
{
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // The pointer is borrowed from the importer registry, so the document never frees it.
    document->importer = importer;
    Umo_writeUnlock(document);
    return Err_none;
}

Importer* Umo_Document_getImporter(Umo_Document* document)
{
    Umo_readLock(document);
    Importer* importer = document->importer;
    Umo_readUnlock(document);
    return importer;
}

void Umo_Document_setImporterState(Umo_Document* document, void* state)
{
    Umo_writeLockWait(document);
    // Only the pointer is replaced; an earlier state is not released here.
    // Importer_convertPendingPages does nothing while the state is null.
    document->importerState = state;
    Umo_writeUnlock(document);
}

void Umo_Document_setImporterResources(Umo_Document* document, void* resources, void (*release)(void* resources))
{
    Umo_writeLockWait(document);
    void* old = document->importerResources;
    void (*oldRelease)(void*) = document->releaseImporterResources;
    document->importerResources = resources;
    document->releaseImporterResources = release;
    Umo_writeUnlock(document);
    // The old resources are released after the lock is left, so the callback does not run under
    // the document's write lock. The new pointer must differ from the old one, which is released
    // even if they are equal.
    if (old != nullptr && oldRelease != nullptr)
        oldRelease(old);
}

void* Umo_Document_getImporterState(Umo_Document* document)
{
    Umo_readLock(document);
    void* state = document->importerState;
    Umo_readUnlock(document);
    return state;
}

std::int32_t Umo_Document_getCurrentPage(Umo_Document* document)
{
    Umo_readLock(document);
    std::int32_t page = document->currentPage;
    Umo_readUnlock(document);
    return page;
}

ErrorNumber Umo_Document_setRequestedPage(Umo_Document* document, std::int32_t page)
{
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // A later request overwrites an earlier one: if 4 and then 8 are asked for during one
    // conversion, only 8 is converted next.
    document->requestedPage = page;
    Umo_writeUnlock(document);
    return Err_none;
}

std::int32_t Umo_Document_getRequestedPage(Umo_Document* document)
{
    Umo_readLock(document);
    // The lock covers just this read, so the number may be outdated on return; callers that act on
    // it compare again later.
    std::int32_t page = document->requestedPage;
    Umo_readUnlock(document);
    return page;
}
