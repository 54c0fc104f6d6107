// Documents: the engine-wide record of the document representation
// (Umo_Context), the document record with its two reference counts, creation,
// closing and final release, background closes and image stops, frame links,
// and the document lock wrappers.
#pragma once

#include <cstdint>

#include "engine/document/page_state.h"
#include "engine/document/property.h"
#include "platform/rwlock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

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

// Display hook signatures that the viewport interface installs.
using Umo_AreaHook = void (*)(void* hookContext, struct Umo_Document* document, const void* area);
using Umo_NodeHook = void (*)(void* hookContext, struct Umo_Document* document, Umo_Node* node);
using Umo_ThumbnailHook = void (*)(void* hookContext, struct Umo_Document* document, int wanted);

struct Umo_Context {
    PalLock lock;                     // over the document list, the serial and liveTasks
    struct Umo_Document* firstDocument;
    std::uint32_t documentSerial;
    std::int32_t liveTasks;           // background closes and image stops not yet over
    PalSyncObject tasksDone;          // event, signalled when liveTasks falls to 0
    std::uint32_t reflowMode;
    std::int32_t reflowWidth;
    std::int32_t textSize;            // 16.16
    Umo_Property* defaultStyle[UmoProp_count];  // the engine's default style, one block
    std::int32_t rejectWidth;
    std::int32_t rejectHeight;
    void* extra;
    std::uint32_t flags;              // bit 0: document queues are drained by their owner
    std::uint32_t focusPolicy;
    void* hookContext;
    Umo_AreaHook areaHook;
    Umo_NodeHook nodeHook;
    Umo_ThumbnailHook thumbnailHook;
    // The tables the modules above register at start-up (module_hooks.h).
    const struct Umo_PayloadClass* payloadClasses[4];
    const struct Umo_LayoutHooks* layoutHooks;
    const struct Umo_ImageHooks* imageHooks;
    const struct Umo_FormsHooks* formsHooks;
    const struct Umo_ScriptHooks* scriptHooks;
};

struct Umo_Document {
    PalLock lock;                     // counts, node reference counts, kept source
    std::uint32_t openCount;
    std::uint32_t memoryRefs;
    // ---- Everything from here on is zeroed when a closed record stays as a shell.
    RwLock treeLock;
    std::uint32_t closing;
    std::uint32_t editsRefused;
    Umo_Node* root;
    Umo_Node* discardList;
    NameDict* names;
    PalLock taskLock;                 // over loadBusy and loadTask
    std::uint32_t loadBusy;
    Task* loadTask;
    std::uint32_t pageOnDemand;
    void* keyedGroups;
    void* numberedGroups;
    std::uint32_t docFlags;
    std::uint32_t contentDate;
    char16_t* mimeType;
    std::uint32_t contentSizeLow;
    std::uint32_t contentSizeHigh;
    std::uint32_t mimeKind;
    std::uint32_t kind;
    VfsHandle* keptSource;            // under lock
    std::uint32_t imageTaskCount;
    std::uint32_t imageTaskCapacity;
    Task** imageTasks;
    Url* url;
    Url* baseUrl;
    char16_t* defaultTarget;
    Umo_Document* parent;
    Umo_Node* frameNode;
    char16_t* title;
    std::uint32_t charset;
    Umo_StyleSheetList* styleSheets;
    Umo_Redirect* redirect;
    void* handlerFreeList;
    std::uint32_t frameContent;
    EventQueue* events;
    void* eventsBlock;
    PalLock managerLock;
    Umo_Manager* manager;
    Umo_Document* nextDocument;
    std::uint32_t serial;
    EngineContext* engine;
    std::uint32_t isDisplay;
    std::uint32_t quirks;
    void* script;
    std::uint32_t* fontIds;
    std::uint32_t fontCapacity;
    std::uint32_t fontCount;
    ProgressMeter* progress;
    Umo_Deferred* deferred;
    std::uint16_t changeCount;
    std::uint32_t secure;
    Umo_SecurityInfo* securityInfo;
    std::uint32_t isAppDocument;
    std::uint32_t frameDepth;
    Importer* importer;
    void* importerState;
    std::int32_t currentPage;
    std::int32_t requestedPage;
    Umo_PageState* pageState;
    void* spareList;
    Umo_ObjectTable* objects;
    PalLock hookLock;
    void* hookContext;
    Umo_AreaHook areaHook;
    Umo_NodeHook nodeHook;
    Umo_ThumbnailHook thumbnailHook;
    std::uint32_t importWord;
};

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
std::uint32_t Umo_Document_isDisplay(Umo_Document* document);
std::uint32_t Umo_Document_isAppDocument(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Document_setFrameFlag(Umo_Document* document);
// Puts child in frameNode (a sub-document node of parent); the frame's old
// document is given back (closed on a worker when that was its last count).
[[nodiscard]] ErrorNumber Umo_Document_setFrameDocument(EngineContext* ctx, Umo_Document* parent, Umo_Node* frameNode,
                                                        Umo_Document* child, std::int32_t page,
                                                        std::int32_t subIndex);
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
void Umo_PageList_readLock(Umo_Document* document);
void Umo_PageList_readUnlock(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_PageList_writeLock(Umo_Document* document);
void Umo_PageList_writeUnlock(Umo_Document* document);

// Queues an update of the document; null asks for a full pass (the document
// manager, doc_manager.h).
struct Umo_ManagerRequest;
ErrorNumber Umo_Manager_request(Umo_Document* document, const Umo_ManagerRequest* request);
