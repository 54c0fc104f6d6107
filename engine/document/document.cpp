// Documents: Umo_Context, creation, the open and memory counts, closing with
// its shell state, background closes and image stops, frame links and the
// document lock wrappers.
// Umo_Document_ here: life (create, refs, close), frames, parents and the image tasks.
#include "engine/document/document.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "engine/document/deferred.h"
#include "engine/document/redirect.h"
#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/node_array.h"
#include "engine/document/node_focus.h"
#include "engine/document/node_internal.h"
#include "engine/document/page_list.h"
#include "engine/document/node_events.h"
#include "engine/document/progress.h"
#include "engine/document/stylesheet_list.h"
#include "engine/document/umo_event.h"
#include "engine/document/document_internal.h"
#include "platform/lock_rank.h"
#include "engine/document/header_footer.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/event.h"
#include "runtime/name_dict.h"
#include "runtime/task.h"

namespace {

// The same value as Umo_DocKind_initial; Umo_Document_create stores it so that a new document has
// a kind before an import sets one.
constexpr std::uint32_t k_initialKind = 222;
constexpr std::uint32_t k_backgroundStack = 8192;
// Copied with sizeof, which counts the closing zero: 5 characters and the zero make 6 units, 12
// bytes.
constexpr char16_t k_defaultTarget[] = u"_self";

// ---- Listeners that later modules fill in ----

// Node events (type 5) and script timers (type 10) on the document's queue.
void onNodeEvent(EngineContext* ctx, EngineEvent* event, void* data, int* done)
{
    Umo_Document_onNodeEvent(ctx, event, data, done);
}
void onScriptEvent(EngineContext* ctx, EngineEvent* event, void* data, int* done)
{
    Umo_Document_onScriptEvent(ctx, event, data, done);
}
// Load results (type 0) and document notifications (type 1) on the main queue.
void onEngineEvent(EngineContext* ctx, EngineEvent* event, void* data, int* done)
{
    Umo_Document_onEngineEventCb(ctx, event, data, done);
}

// ---- Background tasks ----

void destroyDoc(void* argument)
{
    // Runs as the cancel call of a background task, or inline when the pool refuses the task. It
    // gives back both things its caller took: one open count of the document and one count in
    // liveTasks.
    auto* document = static_cast<Umo_Document*>(argument);
    // Read before the close, which may free the document's memory.
    EngineContext* ctx = document->engine;
    Umo_Document_close(document);
    Umo_Context* umo = ctx != nullptr ? ctx->umo : nullptr;
    if (umo == nullptr)
        return;
    // The decrement and the signal share one locked section. Umo_Context_destroy reads the count
    // under the same lock, so when it sees 0 the signal has already been made and tasksDone can be
    // destroyed.
    PalLockGuard guard(&umo->lock);
    if (--umo->liveTasks == 0)
        PalSync_signal(&umo->tasksDone);
}

// Entry of a background close: the close itself runs as the task's cancel
// call, which the pool makes exactly once, whether the task ran, was taken
// out of its queue or was dropped by a stopping pool.
void backgroundEntry(void*) {}

void stopImages(void* argument);

// Has to run before the task is submitted: a task that finished at once would otherwise count down
// first, and Umo_Context_destroy could see 0 while work is still outstanding. Each call is matched
// by one countdown, in destroyDoc or in Umo_Context_endBackgroundTask.
void countTask(EngineContext* ctx)
{
    if (ctx != nullptr && ctx->umo != nullptr) {
        PalLockGuard guard(&ctx->umo->lock);
        ++ctx->umo->liveTasks;
    }
}

// Collects image nodes that have a handle, each with a node reference.
struct ImageCollection {
    Umo_Document* document;
    NodeArray nodes;
};

// Walk callback for stopImages. An image node without a handle has nothing to abort and is passed
// over; an append that fails for another reason than a dying node hands its error back to the
// walk.
ErrorNumber collectImage(Umo_Node* node, int*, int*, void* data)
{
    auto* c = static_cast<ImageCollection*>(data);
    if (Umo_Node_getType(node) != Umo_Node_image || reinterpret_cast<Umo_ImageNode*>(node)->handle == nullptr)
        return Err_none;
    ErrorNumber err = NodeArray_append(c->document, &c->nodes, node);
    // A node being destroyed takes its image with it.
    return err == Err_umoNodeDestroying ? Err_none : err;
}

// Works in two stages: the walk only gathers the image nodes, then the aborts run on the gathered
// array once the walk has returned. The array's references keep the nodes, and so their handles,
// until NodeArray_free.
void stopImages(void* argument)
{
    auto* document = static_cast<Umo_Document*>(argument);
    EngineContext* ctx = document->engine;
    // Decoding stays suspended over the walk and both abort loops. No path leaves the function
    // early, so the resume at the end always balances this call.
    UmoImage_suspendDecoding(ctx);
    ImageCollection c{document, {}};
    NodeArray_init(&c.nodes);
    (void)Umo_Node_walkLocked(document, collectImage, nullptr, &c, 0, document->root);
    // Queued work of every image goes first, and only then does the second loop abort the images
    // themselves. In a single loop, stopping one image could let the queued work of a later one
    // start.
    for (std::uint32_t i = 0; i < c.nodes.count; ++i)
        (void)UmoImage_abortQueued(ctx, reinterpret_cast<Umo_ImageNode*>(c.nodes.items[i])->handle);
    for (std::uint32_t i = 0; i < c.nodes.count; ++i)
        (void)UmoImage_abort(ctx, reinterpret_cast<Umo_ImageNode*>(c.nodes.items[i])->handle);
    NodeArray_free(document, &c.nodes);
    UmoImage_resumeDecoding(ctx);
}

// Closes an old frame document on a worker (inline when the pool refuses).
void closeInBackground(EngineContext* ctx, Umo_Document* document)
{
    // Counted before the submission. Both outcomes end in destroyDoc, inline or as the task's
    // cancel call, so the count comes back either way.
    countTask(ctx);
    Task* task = nullptr;
    // destroyDoc is passed as the cancel call and not as the entry, so the close also happens for
    // a task that is dropped before it runs. On success only the task handle is released here; the
    // document belongs to the task from then on.
    if (Task_submit(ctx, &task, 1, backgroundEntry, document, destroyDoc, k_backgroundStack,
                    "(void(*)(void*))destroyDoc") != Err_none)
        destroyDoc(document);
    else
        Task_release(task);
}

// ---- Teardown helpers ----

void freePageState(Umo_PageState* state)
{
    // Frees what a closed document's shell still needed. Umo_Document_close has by then freed
    // nodeArray and the focus candidates and set both fields to null, so the view state and the
    // layout cache are what is really left.
    if (state == nullptr)
        return;
    Heap_free(state->nodeArray);
    Umo_NodeArray_destroy(nullptr, state->focusCandidates);
    Umo_ViewState_free(static_cast<Umo_ViewState*>(state->viewState));
    // The pages' text items hold the cache's text styles: it goes after them.
    UmoLayout_freeCache(state->owner, state->layoutCache);
    Heap_free(state);
}

// The record's memory once nothing refers to it any more.
void freeRecord(Umo_Document* document)
{
    // The lock lies inside the record, so a caller must have left it before coming here. Both
    // callers, Umo_Document_release and Umo_Document_close, unlock first.
    PalLock_destroy(&document->lock);
    freePageState(document->pageState);
    Progress_release(document->progress);
    Heap_free(document);
}

// Takes the document out of the context's list under the context's lock. A document that is not in
// the list leaves the list as it is.
void unlinkFromContext(Umo_Document* document)
{
    EngineContext* ctx = document->engine;
    Umo_Context* umo = ctx != nullptr ? ctx->umo : nullptr;
    if (umo == nullptr)
        return;
    PalLockGuard guard(&umo->lock);
    // link points at the pointer that leads to the current document, so the head needs no special
    // case. In A, B, C, removing B makes A's nextDocument point to C; removing A makes
    // firstDocument point to B.
    for (Umo_Document** link = &umo->firstDocument; *link != nullptr; link = &(*link)->nextDocument) {
        if (*link == document) {
            *link = document->nextDocument;
            break;
        }
    }
    document->nextDocument = nullptr;
}

// How far Umo_Document_create came, for undoing it in reverse.
enum class Made {
    records,
    taskLock,
    treeLock,
    listLock,
    lock,
    root,
    events,
    nodeListener,
    scriptListener,
    engineListeners,
    styleSheets,
    imageTasks,
    managerLock,
    deferred,
    manager,
    linked,
    hookLock,
    redirect,
};

// Enters at the last finished step and falls through to the first. If creating the event queue
// fails, made is still root, so the root node, the three locks made after taskLock, taskLock
// itself and the records go, while the cases above root are skipped.
void undoCreate(Umo_Document* d, Made made)
{
    EngineContext* ctx = d->engine;
    switch (made) {
    case Made::redirect:
        Umo_Redirect_destroy(d);
        [[fallthrough]];
    case Made::hookLock:
        PalLock_destroy(&d->hookLock);
        [[fallthrough]];
    case Made::linked:
        unlinkFromContext(d);
        [[fallthrough]];
    case Made::manager:
        Umo_Manager_shutdown(d);
        [[fallthrough]];
    case Made::deferred:
        Umo_Document_freeDeferredQueue(d);
        [[fallthrough]];
    case Made::managerLock:
        PalLock_destroy(&d->managerLock);
        [[fallthrough]];
    case Made::imageTasks:
        Umo_Document_freeImageTasks(d);
        [[fallthrough]];
    case Made::styleSheets:
        Umo_StyleSheetList_destroy(d->styleSheets);
        [[fallthrough]];
    case Made::engineListeners:
        // This step is marked as reached even when the engine has no main queue, hence the second
        // test. The callback and the data pointer have to be the same ones that were registered.
        if (ctx != nullptr && ctx->mainQueue != nullptr) {
            (void)EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, onEngineEvent, d);
            (void)EventQueue_removeListener(ctx->mainQueue, EventType_loadResult, onEngineEvent, d);
        }
        [[fallthrough]];
    case Made::scriptListener:
        (void)EventQueue_removeListener(d->events, EventType_scriptTimer, onScriptEvent, d);
        [[fallthrough]];
    case Made::nodeListener:
        (void)EventQueue_removeListener(d->events, EventType_nodeEvent, onNodeEvent, d);
        [[fallthrough]];
    case Made::events:
        EventQueue_destroy(d->events);
        [[fallthrough]];
    case Made::root:
        Umo_Node_destroy(d, d->root);
        [[fallthrough]];
    case Made::lock:
        PalLock_destroy(&d->lock);
        [[fallthrough]];
    case Made::listLock:
        RwLock_destroy(&d->pageState->listLock);
        [[fallthrough]];
    case Made::treeLock:
        RwLock_destroy(&d->treeLock);
        [[fallthrough]];
    case Made::taskLock:
        PalLock_destroy(&d->taskLock);
        [[fallthrough]];
    case Made::records:
        Heap_free(d->defaultTarget);
        Heap_free(d->pageState);
        Heap_free(d);
    }
}

}  // namespace

// ---- Umo_Context ----

ErrorNumber Umo_Context_create(EngineContext* ctx, const char16_t*, std::uint32_t flags)
{
    // Builds the context completely before storing it in ctx->umo, and each failure undoes the
    // earlier steps in reverse. A failed call therefore leaves ctx->umo as it was.
    if (ctx == nullptr)
        return Err_nullArgument;
    auto* umo = static_cast<Umo_Context*>(Heap_calloc(1, sizeof(Umo_Context)));
    if (umo == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(ctx, &umo->lock);
    if (err != Err_none) {
        Heap_free(umo);
        return err;
    }
    err = PalSync_create(ctx, &umo->tasksDone, 0, 1);
    if (err != Err_none) {
        PalLock_destroy(&umo->lock);
        Heap_free(umo);
        return err;
    }
    umo->textSize = 0x80000;
    err = Umo_DefaultStyle_init(umo->defaultStyle);
    if (err != Err_none) {
        PalSync_destroy(&umo->tasksDone);
        PalLock_destroy(&umo->lock);
        Heap_free(umo);
        return err;
    }
    umo->rejectWidth = PalConfig_getInt(ctx, ctx->config, u"uMO", u"reflow.reject.width", 35);
    umo->rejectHeight = PalConfig_getInt(ctx, ctx->config, u"uMO", u"reflow.reject.height", 35);
    // Bit 0 is read by Umo_Document_create, which then makes the document's event queue with
    // EventQueue_ownerDrains.
    umo->flags = flags;
    ctx->umo = umo;
    return Err_none;
}

// Blocks until every counted background task has given its count back, and only then frees what
// those tasks use. It must not be called from such a task, which would wait for itself.
void Umo_Context_destroy(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->umo == nullptr)
        return;
    Umo_Context* umo = ctx->umo;
    // The count is read again after each wait, because a wake-up alone proves nothing: the count
    // may have reached 0, signalled and risen again. The lock is left before waiting, since
    // destroyDoc needs it to count down.
    for (;;) {
        PalLock_enter(&umo->lock);
        std::int32_t live = umo->liveTasks;
        PalLock_leave(&umo->lock);
        if (live <= 0)
            break;
        // A stopped pool runs no queued task any more: freeing it gives each
        // queued background close its call now instead of never.
        if (ctx->workerPool != nullptr && ctx->workerPool->stopping) {
            WorkerPool_join(ctx);
            WorkerPool_destroy(ctx);
            // Goes back to read the count instead of waiting, as destroying the pool may already
            // have run the last outstanding closes.
            continue;
        }
        PalSync_wait(&umo->tasksDone);
    }
    PalSync_destroy(&umo->tasksDone);
    Heap_free(umo->extra);
    Umo_DefaultStyle_free(umo->defaultStyle);
    PalLock_destroy(&umo->lock);
    Heap_free(umo);
    // From here on the functions that test ctx->umo treat the engine as having no context and
    // return their neutral values.
    ctx->umo = nullptr;
}

ErrorNumber Umo_setReflowMode(EngineContext* ctx, Umo_Document* view, std::uint32_t mode, std::int32_t width)
{
    if (ctx == nullptr || ctx->umo == nullptr)
        return Err_none;
    // Only modes 1 and 3 carry a width. Mode 1 with width 400 stores 400 and posts reflowOn; mode
    // 2 with width 400 stores 0 and posts reflowOff.
    const bool withWidth = mode == 1 || mode == 3;
    // The display updater reads these on its own thread: the width is
    // stored first, so a reader that sees the new mode sees its width.
    std::atomic_ref<std::int32_t>(ctx->umo->reflowWidth).store(withWidth ? width : 0, std::memory_order_relaxed);
    // The release store pairs with the acquire load in Umo_getReflowMode; a relaxed store here
    // would let a reader see the new mode with the old width.
    std::atomic_ref<std::uint32_t>(ctx->umo->reflowMode).store(mode, std::memory_order_release);
    Umo_Notification n{withWidth ? Umo_Notify_reflowOn : Umo_Notify_reflowOff, view, nullptr, 0};
    return Umo_postEvent(ctx->mainQueue, &n);
}

void Umo_getReflowMode(EngineContext* ctx, std::uint32_t* mode, std::int32_t* width)
{
    if (ctx == nullptr || ctx->umo == nullptr)
        return;
    // The mode has to be loaded first and with acquire, as the counterpart of the store order in
    // Umo_setReflowMode.
    const std::uint32_t current = std::atomic_ref<std::uint32_t>(ctx->umo->reflowMode).load(std::memory_order_acquire);
    if (mode != nullptr)
        *mode = current;
    // With mode 0 the width output is left untouched, and without a context both outputs are, so a
    // caller has to initialize them.
    if (current != 0 && width != nullptr)
        *width = std::atomic_ref<std::int32_t>(ctx->umo->reflowWidth).load(std::memory_order_relaxed);
}

void Umo_setTextSize(EngineContext* ctx, std::int32_t size)
{
    if (ctx != nullptr && ctx->umo != nullptr)
        ctx->umo->textSize = size;
}

std::int32_t Umo_getTextSize(EngineContext* ctx)
{
    return ctx != nullptr && ctx->umo != nullptr ? ctx->umo->textSize : 0;
}

std::uint32_t Umo_getFocusPolicy(EngineContext* ctx)
{
    return ctx != nullptr && ctx->umo != nullptr ? ctx->umo->focusPolicy : 0;
}

// ---- Creation ----

ErrorNumber Umo_Document_create(EngineContext* ctx, Umo_Document** document, Umo_Node** root)
{
    // Cleared before the argument checks, so that every failure leaves null in the outputs that
    // were given.
    if (document != nullptr)
        *document = nullptr;
    if (root != nullptr)
        *root = nullptr;
    if (ctx == nullptr || document == nullptr)
        return Err_nullArgument;
    auto* d = static_cast<Umo_Document*>(Heap_calloc(1, sizeof(Umo_Document)));
    auto* state = static_cast<Umo_PageState*>(Heap_calloc(1, sizeof(Umo_PageState)));
    // Either allocation may be the one that failed, so both pointers are freed. undoCreate cannot
    // be used yet, as it expects both records.
    if (d == nullptr || state == nullptr) {
        Heap_free(d);
        Heap_free(state);
        return Err_outOfMemory;
    }
    d->pageState = state;
    state->owner = d;
    d->engine = ctx;
    // Moved on after each step that succeeds, and not before it. The lambda below captures it by
    // reference, so fail undoes exactly the steps done at the moment it is called.
    Made made = Made::records;
    ErrorNumber err = Err_none;
    auto fail = [&](ErrorNumber e) {
        undoCreate(d, made);
        return e;
    };

    if ((err = PalLock_init(ctx, &d->taskLock)) != Err_none)
        return fail(err);
    made = Made::taskLock;
    d->pageOnDemand = PalConfig_getInt(ctx, ctx->config, u"uMO", u"page.on.demand", 0) != 0 ? 1 : 0;
    if ((err = RwLock_init(ctx, &d->treeLock)) != Err_none)
        return fail(err);
    made = Made::treeLock;
    if ((err = RwLock_init(ctx, &state->listLock)) != Err_none)
        return fail(err);
    made = Made::listLock;
    if ((err = PalLock_init(ctx, &d->lock)) != Err_none)
        return fail(err);
    made = Made::lock;
    // The creator's own open count, given back with Umo_Document_close.
    d->openCount = 1;

    Umo_Node* top = Node_alloc(Umo_Node_group, sizeof(Umo_GroupNode));
    if (top == nullptr)
        return fail(Err_outOfMemory);
    // The additional reference is for the caller's root output. When no root was asked for, it is
    // released at the end of this function.
    Node_addRefLocked(top);
    d->root = top;
    made = Made::root;

    const std::uint32_t queueFlags =
        ctx->umo != nullptr && (ctx->umo->flags & 1) != 0 ? EventQueue_ownerDrains : 0;
    if ((err = EventQueue_createWithFlags(ctx, &d->events, queueFlags)) != Err_none)
        return fail(err);
    made = Made::events;
    if ((err = EventQueue_addListener(ctx, d->events, EventType_nodeEvent, onNodeEvent, d)) != Err_none)
        return fail(err);
    made = Made::nodeListener;
    if ((err = EventQueue_addListener(ctx, d->events, EventType_scriptTimer, onScriptEvent, d)) != Err_none)
        return fail(err);
    made = Made::scriptListener;
    // The two listeners are added both or not at all. If the second fails, the first is removed
    // right here, because made still says scriptListener and undoCreate would start below the case
    // that removes them.
    if (ctx->mainQueue != nullptr) {
        err = EventQueue_addListener(ctx, ctx->mainQueue, EventType_documentNotification, onEngineEvent, d);
        if (err == Err_none) {
            err = EventQueue_addListener(ctx, ctx->mainQueue, EventType_loadResult, onEngineEvent, d);
            if (err != Err_none)
                (void)EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, onEngineEvent, d);
        }
        if (err != Err_none)
            return fail(err);
    }
    made = Made::engineListeners;
    Umo_Property** defaultStyle = ctx->umo != nullptr ? ctx->umo->defaultStyle : nullptr;
    if ((err = Umo_StyleSheetList_create(d, defaultStyle, &d->styleSheets)) != Err_none)
        return fail(err);
    made = Made::styleSheets;
    if ((err = Umo_Document_initImageTasks(d)) != Err_none)
        return fail(err);
    made = Made::imageTasks;
    if ((err = PalLock_init(ctx, &d->managerLock)) != Err_none)
        return fail(err);
    made = Made::managerLock;
    if ((err = Umo_Document_createDeferredQueue(d)) != Err_none)
        return fail(err);
    made = Made::deferred;
    if ((err = Umo_Manager_init(ctx, d)) != Err_none)
        return fail(err);
    made = Made::manager;

    if (ctx->umo != nullptr) {
        // Appending and numbering happen in one locked section, so the list runs in the order of
        // the serial numbers. A document made without a context keeps serial 0 from the calloc.
        PalLockGuard guard(&ctx->umo->lock);
        Umo_Document** link = &ctx->umo->firstDocument;
        while (*link != nullptr)
            link = &(*link)->nextDocument;
        *link = d;
        d->serial = ++ctx->umo->documentSerial;
    }
    made = Made::linked;
    d->changeCount = 0;
    if ((err = PalLock_init(ctx, &d->hookLock)) != Err_none)
        return fail(err);
    made = Made::hookLock;
    if ((err = Umo_Redirect_create(d)) != Err_none)
        return fail(err);
    made = Made::redirect;
    if (ctx->umo != nullptr) {
        d->hookContext = ctx->umo->hookContext;
        d->areaHook = ctx->umo->areaHook;
        d->nodeHook = ctx->umo->nodeHook;
        d->thumbnailHook = ctx->umo->thumbnailHook;
    }
    d->defaultTarget = static_cast<char16_t*>(Heap_alloc(sizeof k_defaultTarget));
    if (d->defaultTarget == nullptr)
        return fail(Err_outOfMemory);
    std::memcpy(d->defaultTarget, k_defaultTarget, sizeof k_defaultTarget);
    d->kind = k_initialKind;
    // All bits set is -1, the value that stands for a missing content date.
    d->contentDate = 0xFFFFFFFFu;
    *document = d;
    if (root != nullptr)
        *root = top;
    else
        Umo_Node_release(d, top);
    return Err_none;
}

ErrorNumber Umo_Document_createForApp(EngineContext* ctx, Umo_Document** document, Umo_Node** root)
{
    ErrorNumber err = Umo_Document_create(ctx, document, root);
    // Dereferencing is allowed here: a null document argument makes Umo_Document_create return
    // Err_nullArgument, so success implies a stored document.
    if (err == Err_none)
        (*document)->isAppDocument = 1;
    return err;
}

// ---- Counts ----

void Umo_Document_acquire(Umo_Document* document, Umo_Document** out)
{
    *out = nullptr;
    if (document == nullptr)
        return;
    // Gives an open count only while the document is open and not being torn down; otherwise the
    // output stays null. The caller must already hold something that keeps the record's memory,
    // since the lock lies in it. A count obtained here is returned with Umo_Document_close.
    PalLockGuard guard(&document->lock);
    if (document->openCount != 0 && document->closing == 0) {
        ++document->openCount;
        *out = document;
    }
}

// Unlike Umo_Document_acquire this does not look at closing, so the caller must already hold an
// open count. One added during the teardown would be lost, because Umo_Document_close ends by
// setting openCount to 0.
void Umo_Document_addOpenRef(Umo_Document* document)
{
    if (document == nullptr)
        return;
    PalLockGuard guard(&document->lock);
    ++document->openCount;
}

// A memory reference keeps the record but not its contents: once the last open count goes, the
// holder is left with a shell. Use Umo_Document_acquire to find out whether the document can still
// be opened.
void Umo_Document_addRef(Umo_Document* document)
{
    if (document == nullptr)
        return;
    PalLockGuard guard(&document->lock);
    ++document->memoryRefs;
}

void Umo_Document_refInto(Umo_Document** slot, Umo_Document* document)
{
    Umo_Document_addRef(document);
    *slot = document;
}

void Umo_Document_release(Umo_Document* document)
{
    if (document == nullptr)
        return;
    PalLock_enter(&document->lock);
    // Frees only when the last memory reference goes after the close. With memoryRefs 1 and
    // openCount 1, the release takes memoryRefs to 0 and returns, and the later close frees the
    // record. During the teardown openCount is still 1, so the freeing is left to the close. A
    // release without a reference is ignored.
    if (document->memoryRefs == 0 || --document->memoryRefs != 0 || document->openCount != 0) {
        PalLock_leave(&document->lock);
        return;
    }
    // Left before freeRecord, which destroys this lock.
    PalLock_leave(&document->lock);
    freeRecord(document);
}

// ---- Closing ----

void Umo_Document_close(Umo_Document* document)
{
    // Drops one open count, and the last one tears the document down. The order is: stop the
    // sources of work (load, main-queue events, redirection, own events, image tasks, manager),
    // then free the data they used, then the locks, and last the record or its shell.
    if (document == nullptr)
        return;
    Umo_Document* d = document;
    PalLock_enter(&d->lock);
    if (d->openCount == 0 || d->closing != 0) {
        // Already torn down: a close without its open count is ignored.
        PalLock_leave(&d->lock);
        return;
    }
    // Others still have the document open, so with a count of 3 this only leaves 2.
    if (d->openCount >= 2) {
        --d->openCount;
        PalLock_leave(&d->lock);
        return;
    }
    // Set under the lock while openCount stays 1. Umo_Document_acquire and further closes now turn
    // away, and Umo_Document_release does not free the record under the running teardown.
    d->closing = 1;
    PalLock_leave(&d->lock);

    // The load task's lock is taken without the document's (the load's
    // cancelling takes them the other way round).
    PalLock_enter(&d->taskLock);
    const bool insideLoad = Task_isRunningHere(d->loadTask);
    PalLock_leave(&d->taskLock);
    if (insideLoad) {
        // The last close comes from the document's own load (a frame's load
        // closing its parent, whose tree holds the frame): the teardown waits
        // for the load, so it goes to another worker, which closes it again.
        PalLock_enter(&d->lock);
        // Taken back because the worker calls Umo_Document_close again: with closing still 1 that
        // call would return at the top. openCount is still 1, so the second call finds the last
        // count and does the teardown.
        d->closing = 0;
        PalLock_leave(&d->lock);
        closeInBackground(d->engine, d);
        return;
    }

    // Kept in a local because the end of this function still needs it after the record has been
    // wiped or freed.
    EngineContext* ctx = d->engine;
    UmoImage_suspendDecoding(ctx);

    // The task pointer is moved out of the document under its lock, so nobody else finds it there.
    // Cancelling and waiting then happen without the lock, which the load may need in order to
    // finish.
    PalLock_enter(&d->taskLock);
    Task* load = d->loadTask;
    d->loadTask = nullptr;
    d->loadBusy = 0;
    PalLock_leave(&d->taskLock);
    (void)Task_cancel(load);

    // The waiting form of the lock returns no error, so the teardown cannot be turned back
    // halfway. The flag is set before waiting for the load, which may still be trying to change
    // the tree.
    Umo_writeLockWait(d);
    d->editsRefused = 1;
    Umo_writeUnlock(d);

    if (ctx != nullptr && ctx->mainQueue != nullptr) {
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, onEngineEvent, d);
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_loadResult, onEngineEvent, d);
    }
    Task_wait(load);
    // After the load, which may have scheduled a redirection: no redirection
    // task runs once this returns.
    Umo_Redirect_destroy(d);

    // The importer gets the document while its tree, URL and importer resources all still exist,
    // so this must stay ahead of the releases below.
    if (d->importer != nullptr && d->importer->dropState != nullptr)
        d->importer->dropState(d);
    // The resources are released by the function stored with them. The pointer is cleared in
    // either case.
    if (d->importerResources != nullptr && d->releaseImporterResources != nullptr)
        d->releaseImporterResources(d->importerResources);
    d->importerResources = nullptr;

    // The document's own events go first: a node event being handled on a
    // worker may still ask the manager for a pass or repaint a node, so the
    // queue is closed and its last event finished before the manager and
    // the image tasks go.
    EventQueue_close(d->events);
    EventQueue_drain(d->events);

    // Stopping must precede freeing: Umo_Document_stopImageTasks waits for the tasks through the
    // array that the next call frees.
    Umo_Document_stopImageTasks(d);
    Umo_Document_freeImageTasks(d);
    Umo_Manager_flush(d);
    Umo_Manager_shutdown(d);
    Umo_Document_disableDeferredQueue(d);
    Umo_Document_freeDeferredQueue(d);

    (void)EventQueue_removeListener(d->events, EventType_nodeEvent, onNodeEvent, d);
    (void)EventQueue_removeListener(d->events, EventType_scriptTimer, onScriptEvent, d);
    Umo_Document_freeClickState(d);
    UmoScript_detachDocument(ctx, d);

    Heap_free(d->defaultTarget);
    d->defaultTarget = nullptr;
    // From here on a walk over the context's documents no longer meets this one, before its title,
    // URLs and tree are taken apart.
    unlinkFromContext(d);
    Heap_free(d->title);
    d->title = nullptr;
    Url_destroy(d->url);
    d->url = nullptr;
    Url_destroy(d->baseUrl);
    d->baseUrl = nullptr;
    Umo_Document_freeHiddenGroups(d);
    Umo_Document_freeHeaderFooters(d);
    Umo_ViewState_dropFocus(d);
    // The focus candidates' references go before the tree.
    Umo_NodeArray_destroy(d, d->pageState->focusCandidates);
    d->pageState->focusCandidates = nullptr;
    Umo_Node_destroy(d, d->root);
    d->root = nullptr;
    Umo_Node_destroyList(d, d->discardList);
    // The entries refer to nodes, so the table goes only after both the tree and the discard list
    // have destroyed theirs.
    Umo_Document_freeObjectTable(d);
    Umo_Document_freeParkedHandlers(d);
    Umo_SecurityInfo_free(d->securityInfo);
    d->securityInfo = nullptr;
    d->discardList = nullptr;
    NameDict_destroy(d->names);
    d->names = nullptr;
    // Closed and drained far above, yet destroyed only here, since removing the listeners still
    // needed the queue.
    EventQueue_destroy(d->events);
    d->events = nullptr;

    Umo_PageState* state = d->pageState;
    // Only the array goes now. The page state itself stays with the record and is freed by
    // freeRecord, perhaps much later when a shell remains.
    Heap_free(state->nodeArray);
    state->nodeArray = nullptr;
    Heap_free(d->fontIds);
    d->fontIds = nullptr;
    Umo_StyleSheetList_destroy(d->styleSheets);
    d->styleSheets = nullptr;
    Heap_free(d->mimeType);
    d->mimeType = nullptr;

    // The document's own lock is missing from this list on purpose: it is taken just below, and
    // holders of memory references go on using it.
    PalLock_destroy(&d->managerLock);
    PalLock_destroy(&d->hookLock);
    RwLock_destroy(&state->listLock);
    PalLock_destroy(&d->taskLock);
    RwLock_destroy(&d->treeLock);

    PalLock_enter(&d->lock);
    (void)Vfs_close(d->keptSource);
    d->keptSource = nullptr;
    // memoryRefs is tested and openCount set to 0 under one hold of the lock. A release on another
    // thread thus comes either before, and is counted here, or after, and then sees openCount 0
    // and does the freeing itself. Exactly one side frees the record.
    if (d->memoryRefs != 0) {
        // A shell stays for the holders of memory references: closing, the
        // engine, the progress meter and the page state keep their values.
        ProgressMeter* progress = d->progress;
        // Wipes everything from treeLock to the end of the record. Members declared before
        // treeLock keep their values, and the lock held right now and memoryRefs have to be among
        // them. A member behind treeLock that the shell needs must be saved and put back as below.
        std::memset(reinterpret_cast<char*>(d) + offsetof(Umo_Document, treeLock), 0,
                    sizeof(Umo_Document) - offsetof(Umo_Document, treeLock));
        d->closing = 1;
        d->engine = ctx;
        d->progress = progress;
        d->pageState = state;
        d->openCount = 0;
        // A reference for this function itself. With one holder the count goes from 1 to 2; if
        // that holder releases as soon as the lock is left, 1 remains, the notification still has
        // a live record, and the release after it frees the record.
        ++d->memoryRefs;
        PalLock_leave(&d->lock);
        Umo_Notification n{Umo_Notify_documentDestroyed, d, nullptr, 0};
        (void)Umo_postEvent(ctx != nullptr ? ctx->mainQueue : nullptr, &n);
        Umo_Document_release(d);
    } else {
        // Nobody holds a memory reference, so there is no shell and no notification. The lock is
        // left first because freeRecord destroys it.
        d->openCount = 0;
        PalLock_leave(&d->lock);
        freeRecord(d);
    }
    // Balances the suspension near the top. Only the local ctx may be used here, as d may be gone.
    UmoImage_resumeDecoding(ctx);
}

// ---- Relations ----

void Umo_Document_getParentRef(Umo_Document** out, Umo_Document* document)
{
    *out = nullptr;
    if (document == nullptr)
        return;
    // The read lock keeps the link from being changed until the parent's memory reference is
    // taken. That reference does not keep the parent open.
    Umo_readLock(document);
    if (document->parent != nullptr)
        Umo_Document_refInto(out, document->parent);
    Umo_readUnlock(document);
}

void Umo_Document_getParent(Umo_Document* document, Umo_Document** out)
{
    *out = nullptr;
    Umo_Document* parent;
    Umo_Document_getParentRef(&parent, document);
    if (parent == nullptr)
        return;
    // The memory reference keeps the parent's record valid while Umo_Document_acquire looks at its
    // counts. A parent that is already closing gives null. A parent obtained here is given back
    // with Umo_Document_close.
    Umo_Document_acquire(parent, out);
    Umo_Document_release(parent);
}

void Umo_Document_getTopDocument(Umo_Document* document, Umo_Document** out)
{
    *out = nullptr;
    if (document == nullptr)
        return;
    // Climbs the parent links and stops below the first display document. For a frame F in page P
    // inside display document D, the first round moves cur from F to P, the second finds that D is
    // a display, and P is the result. A document without an open parent is its own top document.
    Umo_Document* cur = document;
    Umo_Document* previous = nullptr;
    for (;;) {
        Umo_Document* p;
        Umo_Document_getParent(cur, &p);
        Umo_Document_close(previous);
        previous = p;
        if (p == nullptr)
            break;
        Umo_readLock(p);
        bool display = Umo_Document_isDisplay(p) != 0;
        Umo_readUnlock(p);
        if (display)
            break;
        cur = p;
    }
    Umo_Document_addRef(cur);
    Umo_Document_close(previous);
    Umo_Document_acquire(cur, out);
    Umo_Document_release(cur);
}

bool Umo_Document_same(const Umo_Document* a, const Umo_Document* b)
{
    return a == b;
}

ErrorNumber Umo_Document_engine(Umo_Document* document, EngineContext** ctx)
{
    *ctx = document != nullptr ? document->engine : nullptr;
    return Err_none;
}

std::uint32_t Umo_Document_pagesOnDemand(Umo_Document* document)
{
    return document != nullptr ? document->pageOnDemand : 0;
}

std::int32_t Umo_Document_wantPages(Umo_Document* document, std::int32_t count)
{
    if (document == nullptr)
        return 0;
    // Raises the stored number to count and does not lower it. With 3 stored, a count of 5 stores
    // and returns 5, while a count of 2 changes nothing and returns 3. If another thread stores 8
    // first, the failed exchange reloads now as 8, the loop ends and 8 is returned.
    std::atomic_ref<std::int32_t> wanted(document->pagesWanted);
    std::int32_t now = wanted.load();
    while (count > now && !wanted.compare_exchange_weak(now, count)) {
    }
    return count > now ? count : now;
}

std::int32_t Umo_Document_pagesWanted(Umo_Document* document)
{
    return document != nullptr ? std::atomic_ref<std::int32_t>(document->pagesWanted).load() : 0;
}

void Umo_Document_setPagesShort(Umo_Document* document, bool isShort)
{
    if (document != nullptr)
        std::atomic_ref<std::int32_t>(document->pagesShort).store(isShort ? 1 : 0);
}

bool Umo_Document_pagesShort(Umo_Document* document)
{
    return document != nullptr && std::atomic_ref<std::int32_t>(document->pagesShort).load() != 0;
}

ErrorNumber Umo_Document_callAreaHook(Umo_Document* document, std::uint32_t kind, std::uint32_t mode,
                                      const void* area, std::uint32_t thumbnail, std::uint32_t interrupts,
                                      const std::uintptr_t* extra)
{
    if (document == nullptr)
        return Err_none;
    // The lock is held through the call, so hook and context cannot be replaced halfway by code
    // that uses the same lock. A document without a hook counts as success.
    Umo_Document_enterHooks(document);
    ErrorNumber err = document->areaHook != nullptr ? document->areaHook(document->hookContext, kind, mode, area,
                                                                          thumbnail, interrupts, extra)
                                                    : Err_none;
    Umo_Document_leaveHooks(document);
    return err;
}

void Umo_Document_enterHooks(Umo_Document* document)
{
    // The rank is entered before the lock can block, so the order is checked even when the thread
    // would have to wait. Umo_Document_leaveHooks undoes the two in reverse.
    LockRank_enter(&document->hookLock, LockRank_displayHook, document);
    PalLock_enter(&document->hookLock);
}

void Umo_Document_leaveHooks(Umo_Document* document)
{
    PalLock_leave(&document->hookLock);
    LockRank_leave(&document->hookLock);
}

void** Umo_Document_layoutCacheSlot(Umo_Document* document)
{
    // Points into the page state, which outlives the close as part of the shell, so the slot lasts
    // as long as the record does.
    return document != nullptr && document->pageState != nullptr ? &document->pageState->layoutCache : nullptr;
}

EngineContext* Umo_Document_getEngine(Umo_Document* document)
{
    return document != nullptr ? document->engine : nullptr;
}

void** Umo_Document_scriptSlot(Umo_Document* document)
{
    return document != nullptr ? &document->script : nullptr;
}

EventQueue* Umo_Document_getEventQueue(Umo_Document* document)
{
    return document != nullptr ? document->events : nullptr;
}

// The display manager marks its host document once it is made, while the
// document's event task and manager may already read the mark.
std::uint32_t Umo_Document_isDisplay(Umo_Document* document)
{
    return document != nullptr ? std::atomic_ref<std::uint32_t>(document->isDisplay).load(std::memory_order_acquire)
                               : 0;
}

void Umo_Document_setDisplay(Umo_Document* document)
{
    if (document != nullptr)
        std::atomic_ref<std::uint32_t>(document->isDisplay).store(1, std::memory_order_release);
}

// Changes only the context's fields. Umo_Document_create copies them, so the hooks have to be set
// before a document that should use them is made; existing documents keep what they have.
void Umo_Context_setDisplayHooks(EngineContext* ctx, void* hookContext, Umo_AreaHook area, Umo_NodeHook node,
                                 Umo_ThumbnailHook thumbnail)
{
    if (ctx == nullptr || ctx->umo == nullptr)
        return;
    ctx->umo->hookContext = hookContext;
    ctx->umo->areaHook = area;
    ctx->umo->nodeHook = node;
    ctx->umo->thumbnailHook = thumbnail;
}

std::uint32_t Umo_Document_isAppDocument(Umo_Document* document)
{
    if (document == nullptr)
        return 0;
    Umo_readLock(document);
    std::uint32_t value = document->isAppDocument;
    Umo_readUnlock(document);
    return value;
}

ErrorNumber Umo_Document_setFrameFlag(Umo_Document* document)
{
    if (document == nullptr)
        return Err_none;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    document->frameContent = 1;
    Umo_writeUnlock(document);
    return Err_none;
}

ErrorNumber Umo_Document_countFrame(Umo_Document* document, std::uint32_t* count)
{
    *count = 0;
    if (document == nullptr)
        return Err_badArgument;
    ERR_TRY(Umo_writeLock(document));
    // Stops at the largest value instead of wrapping to 0, which would make a document with very
    // many frames look like one with none. After a reset the first call gives 1.
    if (document->framesMade < UINT32_MAX)
        document->framesMade++;
    *count = document->framesMade;
    Umo_writeUnlock(document);
    return Err_none;
}

void Umo_Document_resetFrameCount(Umo_Document* document)
{
    // When the write lock is refused the old count simply stays, and the caller is not told.
    if (document == nullptr || Umo_writeLock(document) != Err_none)
        return;
    document->framesMade = 0;
    Umo_writeUnlock(document);
}

// Puts child into the parent's sub-document node and lets go of the document shown there before. A
// null child empties the frame. The parent's and the child's tree locks are taken one after the
// other, not nested.
ErrorNumber Umo_Document_setFrameDocument(EngineContext* ctx, Umo_Document* parent, Umo_Node* frameNode,
                                          Umo_Document* child, std::int32_t page, std::int32_t subIndex)
{
    if (parent == nullptr || frameNode == nullptr || Umo_Node_getType(frameNode) != Umo_Node_subDocument)
        return Err_badArgument;
    // The open count that the frame node will own, taken before the node can point to the child.
    // Taking it first also covers setting the same child again: its count goes from 1 to 2 and
    // back to 1 when old is dropped, so it is not closed by mistake.
    Umo_Document_addOpenRef(child);
    ErrorNumber err = Umo_writeLock(parent);
    if (err != Err_none) {
        if (child != nullptr) {
            PalLockGuard guard(&child->lock);
            // Takes the count back without Umo_Document_close, so a refused lock cannot start a
            // teardown; the test leaves the last count alone.
            if (child->openCount > 1)
                --child->openCount;
        }
        return err;
    }
    auto* body = reinterpret_cast<Umo_SubDocumentNode*>(frameNode);
    Umo_Document* old = body->child;
    // Read while the parent is locked and used after the unlock. A parent at depth 0 gives its
    // child depth 1.
    std::uint32_t depth = parent->frameDepth;
    frameNode->flags |= Umo_NodeFlag_changed;
    body->child = child;
    body->page = page;
    body->subIndex = subIndex;
    Umo_writeUnlock(parent);

    if (child != nullptr) {
        err = Umo_writeLock(child);
        if (err == Err_none) {
            child->frameDepth = depth + 1;
            // The manager reads the parent link under its own lock, whole.
            std::atomic_ref<Umo_Document*>(child->parent).store(parent, std::memory_order_release);
            // Stored as a plain pointer, without taking a node reference here.
            child->frameNode = frameNode;
            Umo_writeUnlock(child);
            Umo_Document_requestShown(child, parent);
        }
    }

    // Reached whatever the child's lock answered: the node no longer points to old, so the count
    // it owned has to go.
    if (old != nullptr) {
        PalLock_enter(&old->lock);
        // The last count is not dropped here but left for the background close, which consumes it.
        // With a count of 2 it falls to 1 and nothing is closed; with 1 it stays 1, so that
        // Umo_Document_close on the worker finds the last count and tears the document down.
        bool last = old->openCount < 2;
        if (!last)
            --old->openCount;
        PalLock_leave(&old->lock);
        if (last)
            closeInBackground(ctx != nullptr ? ctx : old->engine, old);
    }
    return err;
}

// Sets only the two back links. The open counts, the depth and the parent's node remain as they
// are, so a caller has to see to those itself.
void Umo_Document_setParentLinks(Umo_Document* child, Umo_Document* parent, Umo_Node* node)
{
    if (child == nullptr)
        return;
    Umo_writeLockWait(child);
    std::atomic_ref<Umo_Document*>(child->parent).store(parent, std::memory_order_release);
    child->frameNode = node;
    Umo_writeUnlock(child);
}

void Umo_Context_beginBackgroundTask(EngineContext* ctx)
{
    // Needs exactly one Umo_Context_endBackgroundTask afterwards, also when the work fails to
    // start; otherwise Umo_Context_destroy waits without end.
    countTask(ctx);
}

void Umo_Context_endBackgroundTask(EngineContext* ctx)
{
    Umo_Context* umo = ctx != nullptr ? ctx->umo : nullptr;
    if (umo == nullptr)
        return;
    PalLockGuard guard(&umo->lock);
    if (--umo->liveTasks == 0)
        PalSync_signal(&umo->tasksDone);
}

// ---- Image tasks ----

void Umo_Document_stopImages(Umo_Document* document)
{
    if (document == nullptr)
        return;
    EngineContext* ctx = document->engine;
    // The open count keeps the document from being torn down while the task uses it. destroyDoc,
    // the task's cancel call, gives back this count and the task count taken next.
    Umo_Document_addOpenRef(document);
    countTask(ctx);
    Task* task = nullptr;
    if (Task_submit(ctx, &task, 1, stopImages, document, destroyDoc, k_backgroundStack,
                    "(void(*)(void*))stopImages") != Err_none) {
        destroyDoc(document);
        stopImages(document);
    } else {
        Task_release(task);
    }
}

ErrorNumber Umo_Document_initImageTasks(Umo_Document* document)
{
    document->imageTaskCount = 0;
    // Has to equal the number of slots allocated on the next line.
    document->imageTaskCapacity = 4;
    document->imageTasks = static_cast<Task**>(Heap_calloc(4, sizeof(Task*)));
    return document->imageTasks != nullptr ? Err_none : Err_outOfMemory;
}

void Umo_Document_stopImageTasks(Umo_Document* document)
{
    if (document == nullptr || document->imageTasks == nullptr)
        return;
    // Only the count is taken over and cleared under the lock. The waiting is done after the
    // unlock, since a task that needs the tree lock could not finish while it is held.
    Umo_writeLockWait(document);
    std::uint32_t count = document->imageTaskCount;
    document->imageTaskCount = 0;
    Umo_writeUnlock(document);
    for (std::uint32_t i = 0; i < count; ++i) {
        (void)Task_cancel(document->imageTasks[i]);
        // The slot is cleared only after the task has ended. The array stays allocated until
        // Umo_Document_freeImageTasks.
        Task_wait(document->imageTasks[i]);
        document->imageTasks[i] = nullptr;
    }
}

void Umo_Document_freeImageTasks(Umo_Document* document)
{
    if (document == nullptr)
        return;
    // Frees the array alone and does not look at the tasks in it, so they must have been stopped
    // before.
    Heap_free(document->imageTasks);
    document->imageTasks = nullptr;
    document->imageTaskCapacity = 0;
}

// ---- Document locks ----

ErrorNumber Umo_writeLock(Umo_Document* document)
{
    // A null document counts as locked, and the unlock ignores null as well, so a pair of calls
    // needs no test. On an error the lock is not held and must not be unlocked.
    return document != nullptr ? RwLock_writeLock(&document->treeLock) : Err_none;
}

void Umo_writeLockWait(Umo_Document* document)
{
    // For callers that cannot give up, such as the teardown: there is no error to test, unlike
    // with Umo_writeLock.
    if (document != nullptr)
        RwLock_writeLockWait(&document->treeLock);
}

void Umo_writeUnlock(Umo_Document* document)
{
    if (document != nullptr)
        RwLock_writeUnlock(&document->treeLock);
}

void Umo_readLock(Umo_Document* document)
{
    if (document != nullptr)
        RwLock_readLock(&document->treeLock);
}

void Umo_readUnlock(Umo_Document* document)
{
    if (document != nullptr)
        RwLock_readUnlock(&document->treeLock);
}

bool Umo_tryReadLock(Umo_Document* document)
{
    // A null document gives false here, whereas the other lock calls quietly accept it, so a true
    // result always stands for a lock that has to be released.
    return document != nullptr && RwLock_tryReadLock(&document->treeLock);
}

void Umo_PageList_readLock(Umo_Document* document)
{
    if (document == nullptr)
        return;
    // Ranked before waiting, so that a wrong lock order is noticed even if the thread then blocks.
    LockRank_enter(&document->pageState->listLock, LockRank_pageList, document);
    RwLock_readLock(&document->pageState->listLock);
}

bool Umo_PageList_tryReadLock(Umo_Document* document)
{
    if (document == nullptr)
        return false;
    // Never waits, so it cannot break the order: ranked only once held.
    if (!RwLock_tryReadLock(&document->pageState->listLock))
        return false;
    LockRank_enter(&document->pageState->listLock, LockRank_pageList, document);
    return true;
}

void Umo_PageList_readUnlock(Umo_Document* document)
{
    if (document == nullptr)
        return;
    // The rank is left after the lock, the reverse of the order in which they were entered.
    RwLock_readUnlock(&document->pageState->listLock);
    LockRank_leave(&document->pageState->listLock);
}

ErrorNumber Umo_PageList_writeLock(Umo_Document* document)
{
    if (document == nullptr)
        return Err_none;
    LockRank_enter(&document->pageState->listLock, LockRank_pageList, document);
    ErrorNumber err = RwLock_writeLock(&document->pageState->listLock);
    // The rank was entered in advance and has to be withdrawn when the lock is refused, or the
    // thread would go on being recorded as its holder. After an error the caller must not call the
    // unlock, which would leave the rank a second time.
    if (err != Err_none)
        LockRank_leave(&document->pageState->listLock);
    return err;
}

void Umo_PageList_writeUnlock(Umo_Document* document)
{
    if (document == nullptr)
        return;
    RwLock_writeUnlock(&document->pageState->listLock);
    LockRank_leave(&document->pageState->listLock);
}
