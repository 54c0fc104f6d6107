// Script host: the engine's script runtime, the attached documents, the
// recursive host lock and the five entries through which documents run
// scripts.
#include "script/dom/script_host.h"
#include "script/dom/dom_form.h"

#include <cstring>
#include <new>
#include <optional>

#include "engine/document/document.h"
#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_time.h"
#include "runtime/ustr.h"
#include "script/compiler/emitter.h"
#include "script/dom/dom_location.h"
#include "script/dom/dom_window.h"
#include "script/dom/script_context.h"
#include "script/engine/class_api.h"
#include "script/engine/module_tables.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

namespace {

// ---- The entries registered with the document representation ----

ErrorNumber hookRunHandler(EngineContext* ctx, Umo_HandlerRequest* request)
{
    return ScriptHost_runHandler(ctx, request);
}

// Takes the hook table's 32-bit length and widens it for ScriptHost_runScript.
ErrorNumber hookRunScript(EngineContext* ctx, const char16_t* text, std::uint32_t length, Umo_Document* document)
{
    return ScriptHost_runScript(ctx, text, length, document);
}

ErrorNumber hookRunTimer(EngineContext* ctx, Umo_Document* document, std::intptr_t timer)
{
    return ScriptHost_runTimer(ctx, document, timer);
}

// Just the address of this table is handed over by ScriptHost_register, so it has to have static
// storage.
constexpr Umo_ScriptHooks k_scriptHooks = {.detachDocument = ScriptHost_detachDocument,
                                           .runHandler = hookRunHandler,
                                           .runScript = hookRunScript,
                                           .runTimer = hookRunTimer};

// The interface's first filling: operations that do nothing and succeed,
// replaced by the script context's.
ErrorNumber noCreate(EngineContext*, ScriptDocument*) { return Err_none; }
void noDestroy(ScriptDocument*) {}
ErrorNumber noEvaluate(const char16_t*, std::size_t, const char16_t*, ScriptDocument*) { return Err_none; }
ErrorNumber noHandler(Umo_HandlerRequest*, ScriptDocument*) { return Err_none; }
ErrorNumber noTimer(EngineContext*, Umo_Document*, std::intptr_t) { return Err_none; }

// Each operation has a function, which lets the entries below call through the interface without
// testing for null.
void ScriptInterface_init(ScriptInterface* interface)
{
    *interface = {noCreate, noDestroy, noEvaluate, noHandler, noTimer};
    *interface = {ScriptContext_create, ScriptContext_destroy, ScriptContext_evaluate, ScriptContext_runHandler,
                  ScriptContext_runTimer};
}

bool DomClassTable_create(DomClassTable** slot)
{
    // The slot is written before the test, so a failed creation leaves it null and not stale.
    auto* table = static_cast<DomClassTable*>(Heap_calloc(1, sizeof(DomClassTable)));
    *slot = table;
    if (table == nullptr)
        return false;
    table->window = DomWindow_tables();
    ScriptInterface_init(&table->interface);
    return true;
}

void DomClassTable_free(DomClassTable** slot)
{
    Heap_free(*slot);
    *slot = nullptr;
}

std::int64_t wallSeconds()
{
    return PalTime_nowSeconds();
}

// The host lock for the length of one entry. Released on every path.
class HostHold {
public:
    // With stoppable the wait can end in a stop request, and the caller must look at error()
    // before touching the host's state. Without it the wait ends only with the lock: teardown and
    // settings use that form, since they have to happen even while a stop is pending.
    HostHold(ScriptHost* host, bool stoppable) : host_(host)
    {
        err_ = stoppable ? ScriptHost_lock(host) : lockPlain(host);
    }
    // A hold that failed has no share in the lock; lowering the depth then would undo another
    // thread's hold.
    ~HostHold()
    {
        if (err_ != Err_none)
            return;
        ScriptHost_unlock(host_);
    }
    // A copy would give the same hold back twice.
    HostHold(const HostHold&) = delete;
    HostHold& operator=(const HostHold&) = delete;
    ErrorNumber error() const { return err_; }

private:
    static ErrorNumber lockPlain(ScriptHost* host)
    {
        // The owning thread only raises the depth; waiting again would block it on itself. A
        // script whose handler raises another event comes through here, with the depth going from
        // 1 to 2.
        if (ScriptHost_holdsLock(host)) {
            host->lockDepth.fetch_add(1, std::memory_order_relaxed);
            return Err_none;
        }
        PalSync_wait(&host->lock);
        // The owner is stored before the depth, whose release pairs with the acquire in
        // ScriptHost_holdsLock: a thread that sees this depth sees this owner as well.
        host->lockOwner.store(pthread_self(), std::memory_order_relaxed);
        host->lockDepth.store(1, std::memory_order_release);
        return Err_none;
    }

    ScriptHost* host_;
    // Err_none means the lock is held and the destructor gives it back.
    ErrorNumber err_ = Err_none;
};

ScriptHost* hostOf(EngineContext* ctx)
{
    return ctx != nullptr ? ctx->scriptHost : nullptr;
}

// Goes from the users to what they use: contexts, then the runtime, then the pool and the tables
// the runtime was created on.
void destroyRuntime(ScriptHost* host)
{
    // Records still attached give up their contexts before the runtime
    // goes. Their documents are not touched: a document whose close did not
    // reach the host (its script hooks replaced) may be gone already.
    while (ScriptDocument* sd = host->documents) {
        // Unlinked before it is destroyed, so the loop always moves to another record. The
        // finalisers run by destroy still find this one, because ScriptHost_findScriptDocument
        // tries the context's own document before the list.
        host->documents = sd->next;
        sd->interface->destroy(sd);
        Heap_free(sd);
    }
    // Null when no document needed a context, since the runtime is made on first use.
    if (host->runtime != nullptr) {
        Js_destroyRuntime(host->runtime);
        host->runtime = nullptr;
    }
    if (host->moduleTables != nullptr) {
        Js_destroySmallBlockPool(host->moduleTables);
        Js_freeModuleTables(host->moduleTables);
        host->moduleTables = nullptr;
    }
    DomClassTable_free(&host->classTable);
}

}  // namespace

// ===========================================================================
// Host life

ErrorNumber ScriptHost_create(EngineContext* ctx)
{
    if (ctx == nullptr)
        return ScriptErr_noHost;
    void* block = Heap_calloc(1, sizeof(ScriptHost));
    if (block == nullptr)
        return ScriptErr_hostMemory;
    // The construction starts the life of the atomics the host holds. The block comes from the
    // heap functions, so the destructor has to be called by hand before Heap_free.
    auto* host = new (block) ScriptHost{};
    ctx->scriptHost = host;
    // Serials start at 1 because ScriptHost_initNodePrivate writes 0 for a wrapper without a
    // document, and 0 must match no record.
    host->nextSerial = 1;
    // Without a lock the host is withdrawn completely and ctx->scriptHost is null again.
    if (PalSync_create(ctx, &host->lock, 1, 1) != Err_none) {
        host->~ScriptHost();
        Heap_free(host);
        ctx->scriptHost = nullptr;
        return ScriptErr_hostLock;
    }
    // Tells ScriptHost_destroy that there is a lock to take and to destroy. From here on a failure
    // leaves the host in the engine context, where ScriptHost_destroy picks it up.
    host->lockMade = 1;
    host->moduleTables = Js_buildModuleTables();
    if (host->moduleTables == nullptr)
        return ScriptErr_tables;
    if (!DomClassTable_create(&host->classTable)) {
        Js_freeModuleTables(host->moduleTables);
        // With the tables null, ScriptHost_createRuntime refuses with ScriptErr_tables.
        host->moduleTables = nullptr;
        return ScriptErr_tables;
    }
    return Err_none;
}

void ScriptHost_destroy(EngineContext* ctx)
{
    ScriptHost* host = hostOf(ctx);
    if (host == nullptr)
        return;
    if (host->lockMade != 0) {
        // The hold has to end with this block: its destructor signals the lock, which is destroyed
        // further down.
        HostHold hold(host, false);
        destroyRuntime(host);
    } else {
        destroyRuntime(host);
    }
    if (host->lockMade != 0)
        PalSync_destroy(&host->lock);
    host->~ScriptHost();
    Heap_free(host);
    ctx->scriptHost = nullptr;
}

ErrorNumber ScriptHost_register(EngineContext* ctx)
{
    return Umo_registerScript(ctx, &k_scriptHooks);
}

// Makes the one runtime the host's documents share, at the first context and not with the host.
// Calls after a success return at once.
ErrorNumber ScriptHost_createRuntime(EngineContext* ctx)
{
    ScriptHost* host = hostOf(ctx);
    if (host == nullptr)
        return ScriptErr_noHost;
    if (host->runtime != nullptr)
        return Err_none;
    if (host->moduleTables == nullptr)
        return ScriptErr_tables;
    // The pool lives in the tables; a runtime made earlier and lost left it.
    if (host->moduleTables->slots[0] == nullptr && !Js_initSmallBlockPool(host->moduleTables))
        return ScriptErr_tables;
    host->runtime = Js_createRuntimeOn(host->moduleTables, Js_heapLimitSetting(ctx));
    if (host->runtime == nullptr)
        return ScriptErr_runtime;
    // Installed before the runtime is handed out, so that the first context can already compile
    // source text.
    JsCompiler_install(host->runtime);
    return Err_none;
}

ErrorNumber ScriptHost_setUiCallbacks(EngineContext* ctx, const ScriptUiCallbacks* callbacks)
{
    ScriptHost* host = hostOf(ctx);
    if (host == nullptr || callbacks == nullptr)
        return ScriptErr_noHost;
    HostHold hold(host, false);
    // Copied whole under the lock, so the caller's structure need not live on and a script run on
    // another thread does not meet a half-written set.
    host->ui = *callbacks;
    return Err_none;
}

// Needs no lock, the pointer being atomic. The clock must count in seconds, as the runaway limits
// do; null brings the wall clock back.
void ScriptHost_setClock(EngineContext* ctx, ScriptClockFn clock)
{
    if (ScriptHost* host = hostOf(ctx); host != nullptr)
        host->clock.store(clock, std::memory_order_release);
}

std::int64_t ScriptHost_now(const ScriptHost* host)
{
    // The pointer is loaded once, so a change between the test and the call cannot turn it null.
    ScriptClockFn clock = host != nullptr ? host->clock.load(std::memory_order_acquire) : nullptr;
    return clock != nullptr ? clock() : wallSeconds();
}

// ===========================================================================
// Lock

bool ScriptHost_holdsLock(const ScriptHost* host)
{
    // The owner means something only while the depth is above zero, so the depth is read first,
    // with acquire. A thread that does not hold the lock may read a changing owner, but not its
    // own id, and gets false either way.
    return host != nullptr && host->lockDepth.load(std::memory_order_acquire) > 0 &&
           pthread_equal(host->lockOwner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// The recursive lock in its stoppable form. Each success needs one ScriptHost_unlock; after an
// error nothing is held and unlock must not be called.
ErrorNumber ScriptHost_lock(ScriptHost* host)
{
    if (host == nullptr)
        return ScriptErr_noHost;
    if (ScriptHost_holdsLock(host)) {
        host->lockDepth.fetch_add(1, std::memory_order_relaxed);
        return Err_none;
    }
    ErrorNumber err = PalSync_waitOrStop(&host->lock);
    if (err != Err_none)
        return err;
    host->lockOwner.store(pthread_self(), std::memory_order_relaxed);
    host->lockDepth.store(1, std::memory_order_release);
    return Err_none;
}

void ScriptHost_unlock(ScriptHost* host)
{
    if (host == nullptr)
        return;
    // The value before the subtraction tells what to do: 2 means an outer hold of this thread
    // remains, 1 means this was the last and the lock is passed on. The caller must hold the lock.
    if (host->lockDepth.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Cleared before the signal; afterwards it could wipe out the id the next owner has just
        // stored.
        host->lockOwner.store(pthread_t{}, std::memory_order_relaxed);
        PalSync_signal(&host->lock);
    }
}

// ===========================================================================
// Documents

ScriptDocument* ScriptHost_scriptDocumentOf(Umo_Document* document)
{
    void** slot = Umo_Document_scriptSlot(document);
    return slot != nullptr ? static_cast<ScriptDocument*>(*slot) : nullptr;
}

// Gives a document its script record and links it to the host. No script state is made yet: that
// waits for ScriptHost_getDocumentContext, so a document without scripts costs just the record.
// Attaching twice succeeds and changes nothing.
ErrorNumber ScriptHost_attachDocument(EngineContext* ctx, int mode, Umo_Document* document)
{
    if (document == nullptr)
        return Err_nullArgument;
    if (ScriptHost_scriptDocumentOf(document) != nullptr)
        return Err_none;
    ScriptHost* host = hostOf(ctx);
    if (host == nullptr)
        return ScriptErr_noHost;
    if (mode != 1)
        return ScriptErr_noDocument;
    HostHold hold(host, true);
    if (hold.error() != Err_none)
        return hold.error();
    // Looked at again under the lock, since another thread may have attached the document while
    // this one waited.
    if (ScriptHost_scriptDocumentOf(document) != nullptr)
        return Err_none;
    auto* sd = static_cast<ScriptDocument*>(Heap_calloc(1, sizeof(ScriptDocument)));
    if (sd == nullptr)
        return Err_outOfMemory;
    // Points into the host's class table, so the record cannot outlive the host.
    sd->interface = &host->classTable->interface;
    sd->next = host->documents;
    // The first document gets 1, the next 2. Detaching does not give a number back, so a wrapper
    // left from a detached document does not find a newer one by mistake.
    sd->serial = host->nextSerial++;
    sd->document = document;
    sd->mode = 1;
    host->documents = sd;
    *Umo_Document_scriptSlot(document) = sd;
    return Err_none;
}

void ScriptHost_detachDocument(EngineContext* ctx, Umo_Document* document)
{
    ScriptHost* host = hostOf(ctx);
    // Spares documents that were never attached the wait for the lock; the record is looked up
    // again once it is held.
    if (host == nullptr || ScriptHost_scriptDocumentOf(document) == nullptr)
        return;
    HostHold hold(host, false);
    ScriptDocument* sd = ScriptHost_scriptDocumentOf(document);
    if (sd == nullptr)
        return;
    // Comes before the unlinking and the freeing: the finalisers it sets off find this record and
    // release their nodes in its document, which must still be alive.
    sd->interface->destroy(sd);
    // Walks the links and not the records, so removing the first record needs no case of its own.
    for (ScriptDocument** at = &host->documents; *at != nullptr; at = &(*at)->next) {
        if (*at == sd) {
            *at = sd->next;
            break;
        }
    }
    Heap_free(sd);
    *Umo_Document_scriptSlot(document) = nullptr;
}

ErrorNumber ScriptHost_setWriteCallback(EngineContext*, Umo_Document* document, ScriptWriteCallback callback,
                                        void* user)
{
    // A document that is not attached is passed over, and the call still returns Err_none.
    if (ScriptDocument* sd = ScriptHost_scriptDocumentOf(document); sd != nullptr) {
        sd->writeCallback = callback;
        sd->writeUser = user;
    }
    return Err_none;
}

void ScriptHost_clearWriteCallback(EngineContext* ctx, Umo_Document* document)
{
    (void)ScriptHost_setWriteCallback(ctx, document, nullptr, nullptr);
}

// Gives the record with a usable context, making the context on first need. A failed creation
// leaves context null, so the next call tries again. The entries call this with the host lock
// held.
ScriptDocument* ScriptHost_getDocumentContext(Umo_Document* document)
{
    ScriptDocument* sd = ScriptHost_scriptDocumentOf(document);
    if (sd == nullptr)
        return nullptr;
    if (sd->context == nullptr && sd->interface->create(Umo_Document_getEngine(document), sd) != Err_none)
        return nullptr;
    // A create operation can succeed without making a context, as noCreate does, so success alone
    // is not enough.
    return sd->context != nullptr ? sd : nullptr;
}

// ===========================================================================
// Entries

ErrorNumber ScriptHost_runScript(EngineContext* ctx, const char16_t* text, std::size_t length, Umo_Document* document)
{
    return ScriptHost_runScriptFrom(ctx, text, length, document, nullptr);
}

ErrorNumber ScriptHost_runScriptFrom(EngineContext* ctx, const char16_t* text, std::size_t length,
                                    Umo_Document* document, const char16_t* source)
{
    ScriptHost* host = hostOf(ctx);
    if (host == nullptr)
        return ScriptErr_noHost;
    // Held for the whole run, which keeps the host to one script at a time; a run started from
    // inside a script on the same thread nests instead of waiting.
    HostHold hold(host, true);
    if (hold.error() != Err_none)
        return hold.error();
    // Looked up after the lock is taken, because a detach on another thread may have freed the
    // record during the wait.
    ScriptDocument* sd = ScriptHost_getDocumentContext(document);
    if (sd == nullptr)
        return ScriptErr_noDocument;
    return sd->interface->evaluate(text, length, source, sd);
}

ErrorNumber ScriptHost_runHandler(EngineContext* ctx, Umo_HandlerRequest* request)
{
    ScriptHost* host = hostOf(ctx);
    if (host == nullptr || request == nullptr)
        return ScriptErr_noHost;
    HostHold hold(host, true);
    if (hold.error() != Err_none)
        return hold.error();
    // A document's first handler can be what creates its context; the cost of that falls on this
    // call.
    ScriptDocument* sd = ScriptHost_getDocumentContext(request->document);
    if (sd == nullptr)
        return ScriptErr_noDocument;
    return sd->interface->runHandler(request, sd);
}

ErrorNumber ScriptHost_runTimer(EngineContext* ctx, Umo_Document* document, std::intptr_t timerId)
{
    ScriptHost* host = hostOf(ctx);
    if (host == nullptr)
        return ScriptErr_noHost;
    // A document that was not attached is an error here, unlike one that loses its record while
    // this call waits for the lock.
    if (ScriptHost_scriptDocumentOf(document) == nullptr)
        return ScriptErr_noDocument;
    HostHold hold(host, true);
    if (hold.error() != Err_none)
        return hold.error();
    ScriptDocument* sd = ScriptHost_getDocumentContext(document);
    // The document went away during the wait, or its context could not be made: the timer is
    // dropped without an error.
    if (sd == nullptr)
        return Err_none;
    return sd->interface->runTimer(ctx, document, timerId);
}

// ===========================================================================
// Services of the host classes

bool ScriptHost_requestUi(EngineContext* ctx, ScriptUiRequest* request)
{
    ScriptHost* host = hostOf(ctx);
    if (host == nullptr || request == nullptr)
        return false;
    ScriptUiCallback callback = nullptr;
    // The kind picks the callback. A kind outside 1 to 12 is refused before the application is
    // asked.
    switch (request->kind) {
    case 1: case 2: case 3: case 4:
        callback = host->ui.historyQuery;
        break;
    case 5: case 6: case 7:
        callback = host->ui.historyNavigate;
        break;
    case 8: case 9:
        callback = host->ui.confirmPrompt;
        break;
    case 10:
        callback = host->ui.alert;
        break;
    case 11:
        callback = host->ui.kind11;
        break;
    case 12:
        callback = host->ui.scriptError;
        break;
    default:
        return false;
    }
    // Only an answer above zero counts as yes; zero, a negative answer and a missing callback all
    // give false. When a script run raises the request, the callback runs on that thread with the
    // host lock still held.
    return callback != nullptr && callback(host->ui.user, request, host) > 0;
}

EngineContext* ScriptDocument_getEngine(const ScriptDocument* scriptDocument)
{
    return scriptDocument != nullptr ? Umo_Document_getEngine(scriptDocument->document) : nullptr;
}

bool ScriptDocument_setStopStatus(ScriptDocument* scriptDocument, ErrorNumber status)
{
    // Just these two statuses end a script. The branch callback passes in whatever the thread
    // reports, so Err_none comes back as false and leaves runStatus alone.
    if (scriptDocument == nullptr || (status != Err_outOfMemory && status != Err_stopped))
        return false;
    scriptDocument->runStatus = status;
    return true;
}

ScriptDocument* ScriptHost_findScriptDocument(JsContext* cx, std::uint32_t serial)
{
    auto* own = cx != nullptr ? static_cast<ScriptDocument*>(Js_getContextPrivate(cx)) : nullptr;
    if (own == nullptr)
        return nullptr;
    // Tried before the list, and not just for speed: while the host is destroyed, the record is
    // already unlinked when its finalisers ask for it.
    if (own->serial == serial)
        return own;
    // Another document's serial is met when a script holds an object of a different document of
    // the same host.
    ScriptHost* host = hostOf(ScriptDocument_getEngine(own));
    for (ScriptDocument* sd = host != nullptr ? host->documents : nullptr; sd != nullptr; sd = sd->next)
        if (sd->serial == serial)
            return sd;
    // No match means the document has been detached; callers treat the wrapper as belonging to
    // nothing.
    return nullptr;
}

// Fills a wrapper's record. It keeps the document's serial and not a pointer, because a wrapper
// can outlive the record, and a serial that is no longer found is harmless where a stale pointer
// is not.
ErrorNumber ScriptHost_initNodePrivate(NodePrivate* data, std::uint32_t type, const ScriptDocument* scriptDocument,
                                       Umo_Node* node)
{
    data->type = type;
    data->serial = scriptDocument != nullptr ? scriptDocument->serial : 0;
    data->node = nullptr;
    if (node == nullptr || scriptDocument == nullptr)
        return Err_none;
    // The reference taken here is given back by ScriptHost_releaseWrappedNode.
    return Umo_Node_addRefWhenAlive(scriptDocument->document, node, &data->node);
}

void ScriptHost_releaseWrappedNode(NodePrivate* data, JsContext* cx)
{
    if (data == nullptr || data->node == nullptr)
        return;
    // Without its document the node can no longer be reached through the document's functions, so
    // it is left alone.
    ScriptDocument* sd = ScriptHost_findScriptDocument(cx, data->serial);
    if (sd == nullptr)
        return;
    // The node forgets its wrapper, and the handlers a script gave it
    // through that wrapper go with it; handler texts of the markup stay.
    Umo_Document_unregisterObject(sd->document, data->node);
    Umo_Group_removeHandlers(sd->document, data->node, Umo_Handler_all);
    Umo_Node_release(sd->document, data->node);
    // A second release, for instance by the finaliser after an earlier explicit one, finds null
    // and does nothing.
    data->node = nullptr;
}

void ScriptHost_finalizeNodePrivate(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<NodePrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    // Needs the record's serial and node, so it comes before the record is freed; the object's
    // private pointer is cleared in between, so that it does not point at freed memory.
    ScriptHost_releaseWrappedNode(data, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

NodePrivate* ScriptHost_nodePrivateOf(JsContext* cx, JsObject* object)
{
    if (cx == nullptr || object == nullptr)
        return nullptr;
    const JsClass* clasp = JsObject_getClass(object);
    // The host's class flag marks classes whose private data is a NodePrivate. Without this test
    // the cast below would read another class's data as one, since a script can pass in objects of
    // any class.
    if (clasp == nullptr || (clasp->flags & ScriptHost_classFlag) == 0 || (clasp->flags & JsClass_hasPrivate) == 0)
        return nullptr;
    return static_cast<NodePrivate*>(Js_getPrivate(cx, object));
}

ScriptDocument* ScriptHost_scriptDocumentOfObject(JsContext* cx, JsObject* object)
{
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, object);
    return data != nullptr ? ScriptHost_findScriptDocument(cx, data->serial) : nullptr;
}

namespace {

// Same scheme, the same host (code unit by code unit; a missing host never
// matches) and the same port.
bool sameOrigin(const Url* a, const Url* b)
{
    if (a == nullptr || b == nullptr || Url_compare(a, b, 1) != 0)
        return false;
    char16_t* hostA = nullptr;
    char16_t* hostB = nullptr;
    std::uint16_t portA = 0;
    std::uint16_t portB = 0;
    // The chain stops at the first failure, and an empty host fails it: two addresses without a
    // host do not match, not even when they are equal.
    bool same = Url_getAuthority(a, nullptr, nullptr, &hostA, &portA) == Err_none &&
                Url_getAuthority(b, nullptr, nullptr, &hostB, &portB) == Err_none && hostA != nullptr &&
                hostB != nullptr && hostA[0] != 0 && portA == portB;
    if (same) {
        std::size_t i = 0;
        // Stops at the first difference or at the end of hostA, so a prefix is told apart: with
        // "abc" and "abcd" it stops at 3, where 0 and 'd' differ. Letter case counts.
        while (hostA[i] != 0 && hostA[i] == hostB[i])
            ++i;
        same = hostA[i] == hostB[i];
    }
    // Freed whatever the outcome, since the first host may have been delivered before a later test
    // failed.
    Heap_free(hostA);
    Heap_free(hostB);
    return same;
}

}  // namespace

// Gives the document of object when the running script may reach it, and null otherwise. Null also
// covers an object without a host record and a document that has gone, so callers need a single
// test.
ScriptDocument* ScriptHost_sameOrigin(JsContext* cx, JsObject* object)
{
    auto* own = cx != nullptr ? static_cast<ScriptDocument*>(Js_getContextPrivate(cx)) : nullptr;
    if (own == nullptr)
        return nullptr;
    ScriptDocument* theirs = ScriptHost_scriptDocumentOfObject(cx, object);
    // A script's own document needs no comparison of addresses.
    if (theirs == nullptr || theirs == own)
        return theirs;
    // The documents' own addresses stand for the location each shows.
    Url* a = nullptr;
    Url* b = nullptr;
    bool same = Umo_Document_getUrl(own->document, &a) == Err_none &&
                Umo_Document_getUrl(theirs->document, &b) == Err_none && a != nullptr && b != nullptr;
    if (same) {
        // A document that set document.domain reaches only documents that
        // set the same one (same scheme and port); until both did, the
        // addresses decide, and a side that set one no longer matches a
        // side that did not.
        const LocationPrivate* mine = DomLocation_privateOf(own);
        const LocationPrivate* other = DomLocation_privateOf(theirs);
        const bool mineSet = mine != nullptr && mine->domainSet != 0;
        const bool otherSet = other != nullptr && other->domainSet != 0;
        // With both domains set the hosts are no longer compared: pages on two different hosts
        // match once they set equal domains, given the same scheme and port.
        if (mineSet && otherSet) {
            std::uint16_t portA = 0;
            std::uint16_t portB = 0;
            same = Url_compare(a, b, 1) == 0 &&
                   Url_getAuthority(a, nullptr, nullptr, nullptr, &portA) == Err_none &&
                   Url_getAuthority(b, nullptr, nullptr, nullptr, &portB) == Err_none && portA == portB &&
                   UStr_compare(mine->domain, other->domain) == 0;
        } else {
            // Reached when at most one side set a domain. If exactly one did, the result is false
            // even for equal addresses; if neither did, the addresses decide.
            same = mineSet == otherSet && sameOrigin(a, b);
        }
    }
    // Both addresses are the caller's to destroy, including when the second could not be had and
    // stayed null.
    Url_destroy(a);
    Url_destroy(b);
    return same ? theirs : nullptr;
}

// Makes the context when the document has none yet, so asking for the global can run the whole
// creation; null when that fails.
JsObject* ScriptHost_getDocumentGlobal(Umo_Document* document)
{
    ScriptDocument* sd = ScriptHost_getDocumentContext(document);
    return sd != nullptr ? ScriptContext_global(sd) : nullptr;
}

// A native function that succeeds without writing a result, for script names that must be callable
// but have no effect.
bool ScriptHost_doNothing(JsContext*, JsObject*, unsigned, JsValue*, JsValue*)
{
    return true;
}

ErrorNumber ScriptHost_setFormHooks(EngineContext* ctx, const ScriptFormHooks* hooks)
{
    if (ctx == nullptr || ctx->scriptHost == nullptr)
        return ScriptErr_noHost;
    // Kept by address, unlike the UI callbacks, so the table must live as long as the host uses
    // it.
    ctx->scriptHost->formHooks = hooks;
    return Err_none;
}

const ScriptFormHooks* ScriptHost_formHooks(const ScriptDocument* sd)
{
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    // Null until hooks have been set, which callers have to test for.
    return ctx != nullptr && ctx->scriptHost != nullptr ? ctx->scriptHost->formHooks : nullptr;
}
