// Deferred operations of a document: queueing from any thread, running on
// the document's manager task, disposal when the document closes.
// Umo_Document_ here: the deferred queue (create, defer*, run*, disable, free).
#include "engine/document/deferred.h"

#include <atomic>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "net/url.h"
#include "engine/document/document_internal.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/event.h"

namespace {

// Keeps a document's operations in a first-in, first-out list until a pass runs them or they are
// discarded. The defer functions each build one heap record and give it to
// Umo_Document_deferOperation, which appends it under the queue's lock or disposes of it.
// Umo_Document_runDeferred unlinks one record at a time and works on it outside the lock, so an
// operation may queue another. A frame record holds node references, an open count, a URL and load
// data that must be given back; the other kinds hold only their own memory.
void dispose(Umo_DeferredOp* op)
{
    if (op->kind == Umo_Deferred_frameDocument) {
        Umo_Node_release(op->frame.hostDocument, op->frame.hostNode);
        Umo_Node_release(op->frame.child, op->frame.childNode);
        // Comes after the child node's release, because this gives back the open count held on the
        // document that node belongs to.
        Umo_Document_close(op->frame.child);
        Disposable_release(&op->frame.loadData);
        Url_destroy(op->frame.url);
        op->frame.url = nullptr;
    }
    Heap_free(op);
}

Umo_DeferredOp* newOp(std::uint32_t kind)
{
    // Zeroed, so a frame record given up halfway shows null for whatever was not taken yet.
    auto* op = static_cast<Umo_DeferredOp*>(Heap_calloc(1, sizeof(Umo_DeferredOp)));
    if (op != nullptr)
        op->kind = kind;
    return op;
}

void runFrame(Umo_Document* document, Umo_DeferredOp* op, bool doIt)
{
    if (doIt && op->frame.flag != 0) {
        EngineContext* ctx = document->engine;
        // Comes with a reference, given back below. Without a sub-document node nothing is started
        // and dispose returns everything.
        Umo_Node* sub = Umo_Group_getSubDocumentNode(op->frame.hostDocument, op->frame.hostNode);
        if (sub != nullptr) {
            if (Umo_Document_setFrameDocument(ctx, op->frame.hostDocument, sub, op->frame.child, 0, 0) == Err_none &&
                op->frame.callback != nullptr) {
                (void)op->frame.callback(ctx, op->frame.child, op->frame.childNode, op->frame.url,
                                         op->frame.loadData);
                // The callback has taken both, whatever it returned; clearing them keeps dispose
                // from releasing them a second time.
                op->frame.url = nullptr;
                op->frame.loadData = nullptr;
            }
            Umo_Node_release(op->frame.hostDocument, sub);
        }
    }
    dispose(op);
}

}  // namespace

ErrorNumber Umo_Document_createDeferredQueue(Umo_Document* document)
{
    if (document == nullptr)
        return Err_nullArgument;
    auto* q = static_cast<Umo_Deferred*>(Heap_calloc(1, sizeof(Umo_Deferred)));
    if (q == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(document->engine, &q->lock);
    if (err != Err_none) {
        Heap_free(q);
        return err;
    }
    // The queue is attached to the document only once its lock works and it is enabled, so a
    // failed creation leaves the document's pointer untouched.
    q->enabled = 1;
    document->deferred = q;
    return Err_none;
}

void Umo_Document_disableDeferredQueue(Umo_Document* document)
{
    if (document == nullptr || document->deferred == nullptr)
        return;
    // Under the same lock as the append, so an operation is either queued before this or sees the
    // queue disabled. Those already queued stay until a run or the free.
    PalLockGuard guard(&document->deferred->lock);
    document->deferred->enabled = 0;
}

void Umo_Document_freeDeferredQueue(Umo_Document* document)
{
    if (document == nullptr || document->deferred == nullptr)
        return;
    // Must come before the lock is destroyed, as the run takes it. It stops at the tail it saw on
    // entry, so the queue should be disabled by then.
    Umo_Document_runDeferred(document, 0);
    PalLock_destroy(&document->deferred->lock);
    Heap_free(document->deferred);
    document->deferred = nullptr;
}

void Umo_Document_deferOperation(Umo_Document* document, Umo_DeferredOp* op, int requestUpdate)
{
    Umo_Deferred* q = document != nullptr ? document->deferred : nullptr;
    bool queued = false;
    if (q != nullptr) {
        PalLockGuard guard(&q->lock);
        if (q->enabled != 0) {
            op->next = nullptr;
            if (q->tail != nullptr)
                q->tail->next = op;
            else
                q->head = op;
            q->tail = op;
            queued = true;
        }
    }
    // Outside the guard's scope, so a disposal, which may close a child document, does not run
    // with the queue locked.
    if (!queued) {
        dispose(op);
        return;
    }
    // Asked for after the append, so the pass it leads to finds the operation in the queue.
    if (requestUpdate != 0)
        Umo_Manager_request(document, nullptr);
}

ErrorNumber Umo_Document_deferSetFrameDocument(Umo_Document* document, Umo_Node* hostNode, Umo_Document* child,
                                               Umo_Node* childNode, Url* url, Disposable* loadData,
                                               Umo_FrameLoadFn callback)
{
    Umo_DeferredOp* op = newOp(Umo_Deferred_frameDocument);
    // No reference has been taken yet, so only the two owned arguments need giving back.
    if (op == nullptr) {
        Disposable_release(&loadData);
        Url_destroy(url);
        return Err_outOfMemory;
    }
    op->frame.callback = callback;
    op->frame.hostDocument = document;
    op->frame.url = url;
    op->frame.loadData = loadData;
    op->frame.flag = 1;
    // Disposal gives back exactly what was taken so far.
    Umo_Document_addOpenRef(child);
    op->frame.child = child;
    ErrorNumber err = Umo_Node_addRefUnlessDestroying(child, childNode);
    if (err == Err_none) {
        // Stored only once the reference is held. If the host node then refuses its own, dispose
        // finds childNode set and hostNode still null.
        op->frame.childNode = childNode;
        err = Umo_Node_addRefUnlessDestroying(document, hostNode);
        if (err == Err_none)
            op->frame.hostNode = hostNode;
    }
    if (err != Err_none) {
        dispose(op);
        return err;
    }
    Umo_Document_deferOperation(document, op, 1);
    return Err_none;
}

ErrorNumber Umo_Document_deferImageLoad(Umo_Document* document, Umo_Node* imageNode)
{
    Umo_DeferredOp* op = newOp(Umo_Deferred_imageLoad);
    if (op == nullptr)
        return Err_outOfMemory;
    op->image.node = imageNode;
    op->image.flag = 1;
    // No update is asked for: an image that reflow rejects is queued again on each run, and asking
    // here would keep the passes coming without end.
    Umo_Document_deferOperation(document, op, 0);
    return Err_none;
}

ErrorNumber Umo_Document_deferCall(Umo_Document* document, Umo_DeferredFn function, std::uintptr_t arg1,
                                   std::uintptr_t arg2, std::uintptr_t arg3, std::uintptr_t arg4)
{
    Umo_DeferredOp* op = newOp(Umo_Deferred_call);
    if (op == nullptr)
        return Err_outOfMemory;
    // When the operation is discarded the function is not called, so the queue frees nothing that
    // the four words may point to.
    op->call.function = function;
    op->call.arg[0] = arg1;
    op->call.arg[1] = arg2;
    op->call.arg[2] = arg3;
    op->call.arg[3] = arg4;
    Umo_Document_deferOperation(document, op, 1);
    return Err_none;
}

bool Umo_Document_runDeferred(Umo_Document* document, int doIt)
{
    Umo_Deferred* q = document != nullptr ? document->deferred : nullptr;
    if (q == nullptr)
        return false;
    PalLock_enter(&q->lock);
    // Marks where this run stops. With A and B queued, and A queueing C while it runs, the run
    // ends after B and C waits for the next one; otherwise an operation that requeues itself would
    // loop for ever.
    Umo_DeferredOp* last = q->tail;
    PalLock_leave(&q->lock);
    if (last == nullptr)
        return false;
    bool run = doIt != 0;
    for (;;) {
        PalLock_enter(&q->lock);
        Umo_DeferredOp* op = q->head;
        if (op != nullptr) {
            q->head = op->next;
            if (q->head == nullptr)
                q->tail = nullptr;
        }
        PalLock_leave(&q->lock);
        // Another run may have emptied the queue, the noted tail included.
        if (op == nullptr)
            return true;
        Pal_yield(document->engine);
        // Looked at for each operation: once the document is closing, this one and the rest of the
        // run are discarded instead of carried out.
        if (document->closing != 0)
            run = false;
        // Compared now, because the record is freed before the result is used.
        bool wasLast = op == last;
        switch (op->kind) {
        case Umo_Deferred_frameDocument:
            runFrame(document, op, run);
            break;
        case Umo_Deferred_imageLoad:
            if (run && op->image.node != nullptr)
                (void)Umo_DeferredOp_startImageLoad(document, &op->image.node);
            Heap_free(op);
            break;
        default:
            if (run && op->call.function != nullptr)
                op->call.function(op->call.arg[0], op->call.arg[1], op->call.arg[2], op->call.arg[3]);
            Heap_free(op);
            break;
        }
        if (wasLast)
            return true;
    }
}

void Umo_Document_runDeferredNow(Umo_Document* document)
{
    Umo_Document_runDeferred(document, 1);
}

ErrorNumber Umo_DeferredOp_startImageLoad(Umo_Document* document, Umo_Node** imageNode)
{
    Umo_Node* node = *imageNode;
    // The node may have begun to go away between queueing and running; its load is then dropped
    // without an error.
    if (node == nullptr || Umo_Node_isDestroying(node))
        return Err_none;
    // The cast is unchecked: callers must pass an image node.
    auto* image = reinterpret_cast<Umo_ImageNode*>(node);
    Umo_Context* umo = document->engine != nullptr ? document->engine->umo : nullptr;
    if (image->handle == nullptr && umo != nullptr &&
        std::atomic_ref<std::uint32_t>(umo->reflowMode).load(std::memory_order_acquire) != 0) {
        // Both sides must be known and within the limits. With limits of 50 by 50, a 40 by 30
        // image is put off, while 40 by 60 or an unknown size of 0 goes on to load.
        if (image->width != 0 && image->height != 0 && image->width <= umo->rejectWidth &&
            image->height <= umo->rejectHeight) {
            if ((image->loadState & 7) != 1)
                Umo_Image_setLoadState(node, 0);
            // Joins the end of the queue, behind the tail the current run stops at, so it is tried
            // again in a later pass.
            return Umo_Document_deferImageLoad(document, node);
        }
    }
    // The image manager makes the handle from the node's url, resolution,
    // extras, width, height and flags with the node's observers; the load
    // then moves to 4 unless it is 1. Without a handle the image ends as a
    // failed handle does: a load left at 4 would keep the update manager's
    // load-task count up for good.
    ImageHandle* handle = nullptr;
    if (image->handle == nullptr && UmoImage_createHandle(document, node, &handle) == Err_none &&
        handle != nullptr) {
        // The image module's hook stores the handle and moves the load to 4
        // before its observers can run; writing either again here would race
        // with them (and could turn a finished load back to 4).
        if (image->handle == nullptr) {
            image->handle = handle;
            if ((image->loadState & 7) != 1)
                Umo_Image_setLoadState(node, 4);
        }
        return Err_none;
    }
    Umo_Image_setLoadState(node, 1);
    return Err_none;
}
