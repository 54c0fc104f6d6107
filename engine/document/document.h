// Documents: the engine-wide record of the document representation
// (Umo_Context), the document record with its two reference counts, creation,
// closing and final release, background closes and image stops, frame links,
// and the document lock wrappers.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/document/page_state.h"
#include "engine/document/property.h"
#include "platform/rwlock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"
#include "runtime/rect.h"

struct EventQueue;
struct NameDict;
struct Task;
struct Url;
struct Umo_Node;
struct Umo_Property;
struct Importer;
struct Umo_StyleSheetList;
struct Umo_Manager;
struct Umo_Redirect;
struct Umo_Deferred;
struct ProgressMeter;
struct Umo_ObjectTable;
struct Umo_SecurityInfo;
struct VfsHandle;

// Display hooks that the display manager installs: an area of a page
// changed (area: mode 0 a target {document, page, sub-index, rectangle,
// word}, mode 1 a page {document, page, sub-index}), a node's boxes on a
// page changed, a thumbnail is wanted (mode 0) or dropped (1). extra: four
// words or null.
using Umo_AreaHook = ErrorNumber (*)(void* hookContext, std::uint32_t kind, std::uint32_t mode, const void* area,
                                     std::uint32_t thumbnail, std::uint32_t interrupts, const std::uintptr_t* extra);
using Umo_NodeHook = ErrorNumber (*)(void* hookContext, const void* page, Umo_Node* node,
                                     const std::uintptr_t* extra);
using Umo_ThumbnailHook = ErrorNumber (*)(void* hookContext, const void* page, std::uint32_t mode);

// The target of an area hook call in mode 0: a rectangle (16.16 inches) of
// one page of a document.
struct Umo_AreaTarget {
    Umo_Document* document;
    std::int32_t page;
    std::int32_t subIndex;
    Rect rect;
    std::uintptr_t word;
};

// The records themselves are in document_internal.h: the document modules
// and their tests read them, callers use the functions below.
struct Umo_Context;
struct Umo_Document;

// ---- Umo_Context ----

// Creates the engine's Umo_Context into ctx->umo. 1 when out of memory, or
// the lock's or event's error; nothing is left on failure.
[[nodiscard]] ErrorNumber Umo_Context_create(EngineContext* ctx, const char16_t* resourceDirectory,
                                             std::uint32_t flags);
// Waits until no background document task runs, then frees the record and
// clears ctx->umo. Safe when it is zero.
void Umo_Context_destroy(EngineContext* ctx);
// Stores the reflow mode (width for modes 1 and 3) and posts notification
// 43 (modes 1, 3) or 44 with view as its document. 0 without a Umo_Context.
[[nodiscard]] ErrorNumber Umo_setReflowMode(EngineContext* ctx, Umo_Document* view, std::uint32_t mode,
                                            std::int32_t width);
void Umo_getReflowMode(EngineContext* ctx, std::uint32_t* mode, std::int32_t* width);
void Umo_setTextSize(EngineContext* ctx, std::int32_t size);
// The engine-wide text size (16.16; 0x80000 medium, the default); 0
// without a Umo_Context.
std::int32_t Umo_getTextSize(EngineContext* ctx);
std::uint32_t Umo_getFocusPolicy(EngineContext* ctx);

// ---- Documents ----

// A new open document (openCount 1) with its root group; *root carries one
// node reference for the caller. Both null on failure (1 when out of memory,
// or a lock, queue or listener error).
[[nodiscard]] ErrorNumber Umo_Document_create(EngineContext* ctx, Umo_Document** document, Umo_Node** root);
[[nodiscard]] ErrorNumber Umo_Document_createForApp(EngineContext* ctx, Umo_Document** document, Umo_Node** root);
// *out = document with one more open count, or null when it is closing
// (also for null).
void Umo_Document_acquire(Umo_Document* document, Umo_Document** out);
void Umo_Document_addOpenRef(Umo_Document* document);
// One more memory reference (keeps the record, not the document open).
void Umo_Document_addRef(Umo_Document* document);
void Umo_Document_refInto(Umo_Document** slot, Umo_Document* document);
// Drops a memory reference; the last one frees a closed record. Null accepted.
void Umo_Document_release(Umo_Document* document);
// Drops an open count; the last tears the document down. Null accepted; a
// close of an already closed document is ignored.
void Umo_Document_close(Umo_Document* document);
void Umo_Document_getParentRef(Umo_Document** out, Umo_Document* document);
void Umo_Document_getParent(Umo_Document* document, Umo_Document** out);
void Umo_Document_getTopDocument(Umo_Document* document, Umo_Document** out);
bool Umo_Document_same(const Umo_Document* a, const Umo_Document* b);
ErrorNumber Umo_Document_engine(Umo_Document* document, EngineContext** ctx);
EngineContext* Umo_Document_getEngine(Umo_Document* document);
// The script host's word of the document (its record of the document's
// scripts); null for a null document.
void** Umo_Document_scriptSlot(Umo_Document* document);
// The document's own event queue (node events, script timers); null for null.
EventQueue* Umo_Document_getEventQueue(Umo_Document* document);
// Where the document keeps its layout cache (layout's record, freed through
// the layout hooks after the pages); null for a null document.
void** Umo_Document_layoutCacheSlot(Umo_Document* document);
// Non-zero when the document loads its pages on demand.
std::uint32_t Umo_Document_pagesOnDemand(Umo_Document* document);
std::uint32_t Umo_Document_isDisplay(Umo_Document* document);
// Pages a viewer asked for: a layout pass lays paged flows out only that far
// (0: every page). Raising never lowers the number; any thread. Returns the
// number now in force.
std::int32_t Umo_Document_wantPages(Umo_Document* document, std::int32_t count);
std::int32_t Umo_Document_pagesWanted(Umo_Document* document);
// Set by a layout pass that made fewer pages than wanted (content may still
// be loading): the manager then runs its passes sooner.
void Umo_Document_setPagesShort(Umo_Document* document, bool isShort);
bool Umo_Document_pagesShort(Umo_Document* document);
// Marks a display manager's host document (laid out at a higher priority).
void Umo_Document_setDisplay(Umo_Document* document);
// Stores the display hooks that documents created afterwards copy. Nothing
// without ctx->umo.
void Umo_Context_setDisplayHooks(EngineContext* ctx, void* hookContext, Umo_AreaHook area, Umo_NodeHook node,
                                 Umo_ThumbnailHook thumbnail);
// Calls the area hook the document copied, under its display-hook lock:
// the hook's result, 0 without a hook.
[[nodiscard]] ErrorNumber Umo_Document_callAreaHook(Umo_Document* document, std::uint32_t kind, std::uint32_t mode,
                                                    const void* area, std::uint32_t thumbnail,
                                                    std::uint32_t interrupts, const std::uintptr_t* extra);
std::uint32_t Umo_Document_isAppDocument(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Document_setFrameFlag(Umo_Document* document);
// Counts one more frame document made for the page that document tops (its
// frames' frames included) since the page's load began, in *count. 0, or
// the error of the document's lock; Err_badArgument for null.
[[nodiscard]] ErrorNumber Umo_Document_countFrame(Umo_Document* document, std::uint32_t* count);
// Starts the count again: a new load of the document's page.
void Umo_Document_resetFrameCount(Umo_Document* document);
// Puts child in frameNode (a sub-document node of parent); the frame's old
// document is given back (closed on a worker when that was its last count).
[[nodiscard]] ErrorNumber Umo_Document_setFrameDocument(EngineContext* ctx, Umo_Document* parent, Umo_Node* frameNode,
                                                        Umo_Document* child, std::int32_t page,
                                                        std::int32_t subIndex);
// Makes node (a view-holder node of parent) the place that shows child:
// child's parent document and frame node, under child's write lock.
void Umo_Document_setParentLinks(Umo_Document* child, Umo_Document* parent, Umo_Node* node);
// Counts a background document task that the caller starts (the engine waits
// for it at teardown); the task calls Umo_Context_endBackgroundTask when done.
void Umo_Context_beginBackgroundTask(EngineContext* ctx);
void Umo_Context_endBackgroundTask(EngineContext* ctx);
// Stops the decoding of every image of the document on a worker.
void Umo_Document_stopImages(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Document_initImageTasks(Umo_Document* document);
void Umo_Document_stopImageTasks(Umo_Document* document);
void Umo_Document_freeImageTasks(Umo_Document* document);

// ---- Document locks (tree lock, then page-list lock; the document lock innermost) ----

[[nodiscard]] ErrorNumber Umo_writeLock(Umo_Document* document);
void Umo_writeLockWait(Umo_Document* document);
void Umo_writeUnlock(Umo_Document* document);
void Umo_readLock(Umo_Document* document);
void Umo_readUnlock(Umo_Document* document);
// The read locks taken only when free (RwLock_tryReadLock): true when held.
// Null document: false.
[[nodiscard]] bool Umo_tryReadLock(Umo_Document* document);
void Umo_PageList_readLock(Umo_Document* document);
[[nodiscard]] bool Umo_PageList_tryReadLock(Umo_Document* document);
void Umo_PageList_readUnlock(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_PageList_writeLock(Umo_Document* document);
void Umo_PageList_writeUnlock(Umo_Document* document);

// The tree's read lock held for a scope: taken when made, left when it goes.
class Umo_ReadLockGuard {
public:
    explicit Umo_ReadLockGuard(Umo_Document* document) : document_(document) { Umo_readLock(document_); }
    ~Umo_ReadLockGuard() { Umo_readUnlock(document_); }
    Umo_ReadLockGuard(const Umo_ReadLockGuard&) = delete;
    Umo_ReadLockGuard& operator=(const Umo_ReadLockGuard&) = delete;

private:
    Umo_Document* document_;
};

// The tree's write lock held for a scope once lock succeeds, left when the
// guard goes. Umo_writeLock can fail (1544 once the document refuses edits),
// so the guard takes it in lock, not when made.
class Umo_WriteLockGuard {
public:
    Umo_WriteLockGuard() = default;
    ~Umo_WriteLockGuard()
    {
        if (document_ != nullptr)
            Umo_writeUnlock(document_);
    }
    Umo_WriteLockGuard(const Umo_WriteLockGuard&) = delete;
    Umo_WriteLockGuard& operator=(const Umo_WriteLockGuard&) = delete;

    // Takes the write lock of document (the guard holds none yet).
    [[nodiscard]] ErrorNumber lock(Umo_Document* document)
    {
        ERR_TRY(Umo_writeLock(document));
        document_ = document;
        return Err_none;
    }
    // The same without the stop check (Umo_writeLockWait): returns holding it.
    void lockWait(Umo_Document* document)
    {
        Umo_writeLockWait(document);
        document_ = document;
    }

private:
    Umo_Document* document_ = nullptr;
};

// An open count held for a scope (what Umo_Document_acquire and the
// getters that open a document hand over): closed (Umo_Document_close)
// when the owner goes. Null ignored.
struct Umo_DocumentCloser {
    void operator()(Umo_Document* document) const { Umo_Document_close(document); }
};
using Umo_DocumentOpen = std::unique_ptr<Umo_Document, Umo_DocumentCloser>;

// Queues an update of the document; null asks for a full pass (the document
// manager, doc_manager.h).
struct Umo_ManagerRequest;
ErrorNumber Umo_Manager_request(Umo_Document* document, const Umo_ManagerRequest* request);
