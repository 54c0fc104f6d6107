// Each document's queue of deferred operations (frame documents, image
// downloads, calls on the document's thread), run by the update manager at
// the start of every full pass and discarded when the document closes.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/pal_thread.h"

struct Disposable;
struct EngineContext;
struct Umo_Document;
struct Umo_Node;
struct Url;

enum : std::uint32_t {
    Umo_Deferred_frameDocument = 0,
    Umo_Deferred_imageLoad = 1,
    Umo_Deferred_call = 2,
};

// Starts the child's load into its node; takes url and loadData.
using Umo_FrameLoadFn = ErrorNumber (*)(EngineContext* ctx, Umo_Document* child, Umo_Node* childNode, Url* url,
                                        Disposable* loadData);
using Umo_DeferredFn = void (*)(std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t a3, std::uintptr_t a4);

struct Umo_DeferredOp {
    std::uint32_t kind;
    Umo_DeferredOp* next;
    union {
        struct {
            Umo_FrameLoadFn callback;
            Umo_Document* hostDocument;
            Umo_Node* hostNode;       // referenced
            Umo_Document* child;      // an open count held
            Umo_Node* childNode;      // referenced
            Url* url;                 // owned
            Disposable* loadData;     // owned
            std::uint32_t flag;
        } frame;
        struct {
            Umo_Node* node;
            std::uint32_t flag;
        } image;
        struct {
            Umo_DeferredFn function;
            std::uintptr_t arg[4];
        } call;
    };
};

struct Umo_Deferred {
    Umo_DeferredOp* head;
    Umo_DeferredOp* tail;
    PalLock lock;
    std::uint32_t enabled;
};

// 1 when out of memory, else the lock's error.
[[nodiscard]] ErrorNumber Umo_Document_createDeferredQueue(Umo_Document* document);
// Later operations are disposed at once. Null document or queue ignored.
void Umo_Document_disableDeferredQueue(Umo_Document* document);
// Discards what is queued and frees the queue. Safe without one.
void Umo_Document_freeDeferredQueue(Umo_Document* document);
// Appends op (owned from now on) or disposes it when the queue is disabled;
// requestUpdate queues a full update afterwards.
void Umo_Document_deferOperation(Umo_Document* document, Umo_DeferredOp* op, int requestUpdate);
// Queues putting child into hostNode's sub-document and starting its load
// through callback. On failure everything taken is given back and url and
// loadData are released.
[[nodiscard]] ErrorNumber Umo_Document_deferSetFrameDocument(Umo_Document* document, Umo_Node* hostNode,
                                                             Umo_Document* child, Umo_Node* childNode, Url* url,
                                                             Disposable* loadData, Umo_FrameLoadFn callback);
[[nodiscard]] ErrorNumber Umo_Document_deferImageLoad(Umo_Document* document, Umo_Node* imageNode);
[[nodiscard]] ErrorNumber Umo_Document_deferCall(Umo_Document* document, Umo_DeferredFn function,
                                                 std::uintptr_t arg1, std::uintptr_t arg2, std::uintptr_t arg3,
                                                 std::uintptr_t arg4);
// Runs (doIt 1) or discards (0) the operations queued before the call;
// true when there was one.
bool Umo_Document_runDeferred(Umo_Document* document, int doIt);
void Umo_Document_runDeferredNow(Umo_Document* document);
// Starts an image node's download, or requeues it while reflow rejects it.
[[nodiscard]] ErrorNumber Umo_DeferredOp_startImageLoad(Umo_Document* document, Umo_Node** imageNode);
