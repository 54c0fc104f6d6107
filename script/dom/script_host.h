// Script host: the one place where documents meet the script engine. One
// host per engine holds the script runtime, the host class tables, the list
// of documents that may run scripts, the application's dialog callbacks and
// the recursive lock that lets one script of the whole engine run at a time.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"
#include "script/engine/object.h"

struct Importer;
struct JsContext;
struct JsObject;
struct JsRuntime;
struct ModuleTables;
struct ScriptContext;
struct ScriptDocument;
struct ScriptHost;
struct Umo_Document;
struct Umo_HandlerRequest;
struct Umo_Node;

// Error numbers of the script host.
enum : ErrorNumber {
    ScriptErr_runtime = 19459,         // making the runtime or registering a root failed
    ScriptErr_context = 19460,         // making the engine context of a script context failed
    ScriptErr_tables = 19461,          // the engine tables or the small-block pool
    ScriptErr_documentClass = 19466,   // the Document class
    ScriptErr_documentObject = 19467,  // the document object
    ScriptErr_navigatorClass = 19468,  // the Navigator class
    ScriptErr_navigatorObject = 19469, // the navigator object
    ScriptErr_window = 19471,          // the Window object could not be made
    ScriptErr_locationClass = 19472,   // the Location class
    ScriptErr_locationObject = 19473,  // the location object
    ScriptErr_pluginClass = 19476,     // the Plugin class
    ScriptErr_imageClass = 19477,      // the Image class
    ScriptErr_eventClass = 19479,      // the Event class
    ScriptErr_formClass = 19481,       // the Form class and the form-control classes
    ScriptErr_fixedObject = 19480,     // the screen object (and the other fixed objects)
    ScriptErr_nodeClass = 19487,       // the Node class
    ScriptErr_elementClass = 19489,    // the HTMLElement class
    ScriptErr_styleClass = 19490,      // the style class
    ScriptErr_tableClass = 19491,      // the table classes
    ScriptErr_anchorClass = 19492,     // the anchor class
    ScriptErr_historyObject = 19493,   // the History class and the history object
    ScriptErr_collectionClass = 19499, // the collection class
    ScriptErr_hostMemory = 19712,      // no memory for the host
    ScriptErr_hostLock = 19715,        // the host lock could not be made
    ScriptErr_noHost = 19968,          // no script host (or no engine context)
    ScriptErr_noDocument = 19969,      // the document has no script record, or its context failed
    ScriptErr_scriptFailed = 19970,    // script text did not compile or failed
    ScriptErr_handlerFailed = 19971,   // an event handler or timer function failed
};

// Where document.write text goes: (engine, text, length, user). The text is
// the caller's and is freed when the callback returns.
using ScriptWriteCallback = ErrorNumber (*)(EngineContext* ctx, const char16_t* text, std::size_t length, void* user);

// The five operations a document's script context offers, in slot order.
struct ScriptInterface {
    ErrorNumber (*create)(EngineContext* ctx, ScriptDocument* scriptDocument);
    void (*destroy)(ScriptDocument* scriptDocument);
    // source: the address of the script's file (named in its error
    // reports), or null for a script written in the page.
    ErrorNumber (*evaluate)(const char16_t* text, std::size_t length, const char16_t* source,
                            ScriptDocument* scriptDocument);
    ErrorNumber (*runHandler)(Umo_HandlerRequest* request, ScriptDocument* scriptDocument);
    ErrorNumber (*runTimer)(EngineContext* ctx, Umo_Document* document, std::intptr_t timerId);
};

// The engine-wide class tables: the interface first, then the host classes'
// tables (built once, never changed afterwards).
struct DomClassTable {
    ScriptInterface interface;
    const void* window;  // the Window class's tables
};

// One attached document (an HTML document from the start of its load until
// it closes).
struct ScriptDocument {
    const ScriptInterface* interface;
    ScriptDocument* next;               // the host's list, newest first
    std::uint32_t serial;               // unique per engine, never reused
    Umo_Document* document;             // not referenced
    ErrorNumber runStatus;              // 0, 1 (out of memory) or 46 (stop requested) during a run
    std::uint32_t mode;                 // always 1
    ScriptWriteCallback writeCallback;  // document.write text; null when none
    void* writeUser;
    ScriptContext* context;             // null until the document's first script
};

// Requests to the application's dialogs and history.
enum : std::uint32_t {
    ScriptUi_historyLength = 1,
    ScriptUi_historyCurrent = 2,
    ScriptUi_historyPrevious = 3,
    ScriptUi_historyNext = 4,
    ScriptUi_historyStep = 5,
    ScriptUi_historyFind = 6,
    ScriptUi_historyOther = 7,
    ScriptUi_confirm = 8,
    ScriptUi_prompt = 9,
    ScriptUi_alert = 10,
    ScriptUi_kind11 = 11,
    ScriptUi_scriptError = 12,
};

// The error number of a kind-12 request that tells of a script stopped as
// a runaway (it ran too long); outside the script engine's own numbers.
constexpr std::uint32_t ScriptUi_runawayStopped = 0x10000;

// One request; the callback answers in place.
struct ScriptUiRequest {
    std::uint32_t kind;
    std::intptr_t step;            // kind 5: -1, +1 or the number given
    const char16_t* text;          // kinds 6, 8, 9, 10: the text (NUL-terminated); kind 12: the message
    char16_t* defaultText;         // kind 9: heap text or null (freed by the sender)
    std::intptr_t answer;          // kind 8: the user's choice; kind 1: the number of entries
    char16_t* answerText;          // kind 9: heap text or null (freed by the sender); kinds 2 to 4: URL text
    // Kind 12, a script error: where it happened and its number in the
    // script engine's table; dialogs give the line of the script that asks.
    const char* fileName;
    std::uint32_t line;
    std::uint32_t errorNumber;
};

// callback(user, request, host): a positive answer means the request was taken.
using ScriptUiCallback = std::intptr_t (*)(void* user, ScriptUiRequest* request, ScriptHost* host);

// The block the application hands over once the engine is up.
struct ScriptUiCallbacks {
    ScriptUiCallback historyNavigate;  // kinds 5 to 7
    ScriptUiCallback historyQuery;     // kinds 1 to 4
    ScriptUiCallback alert;            // kind 10
    ScriptUiCallback confirmPrompt;    // kinds 8 and 9
    ScriptUiCallback kind11;           // kind 11
    ScriptUiCallback scriptError;      // kind 12
    void* user;
};

// The runaway-script clock: whole seconds from any fixed base.
using ScriptClockFn = std::int64_t (*)();

struct ScriptHost {
    JsRuntime* runtime;  // null until the first script context
    ScriptUiCallbacks ui;
    ScriptDocument* documents;  // newest first
    ModuleTables* moduleTables;
    DomClassTable* classTable;
    PalSyncObject lock;  // auto-reset event, created set
    // The holder of the lock by thread id, and how often it took it: the
    // owner is compared only while the depth is above 0, and only the owner
    // changes either.
    std::atomic<pthread_t> lockOwner;
    std::atomic<std::uint32_t> lockDepth;
    std::uint32_t nextSerial;
    int lockMade;
    std::atomic<ScriptClockFn> clock;  // null: the wall clock
    // The HTML importer whose loads run scripts here (kept by the engine,
    // which switches page scripts on and off through it); not owned.
    Importer* htmlImporter;
    // The forms module's operations on controls and form records (not
    // owned); null until the forms module gives them.
    const struct ScriptFormHooks* formHooks;
};

// ---- Host life ----

// Makes the host into ctx->scriptHost: 19712 without memory, 19715 when the
// lock cannot be made, 19461 when the engine tables cannot be built.
[[nodiscard]] ErrorNumber ScriptHost_create(EngineContext* ctx);
// Destroys the runtime, the tables, the lock and the host; clears the word.
// Accepts a partly built host and null.
void ScriptHost_destroy(EngineContext* ctx);
// Registers the host's entries with the document representation; after
// Umo_Context_create.
[[nodiscard]] ErrorNumber ScriptHost_register(EngineContext* ctx);
// Makes the runtime and the small-block pool on first use (19968, 19461, 19459).
[[nodiscard]] ErrorNumber ScriptHost_createRuntime(EngineContext* ctx);
// 19968 without a host; else copies the block.
[[nodiscard]] ErrorNumber ScriptHost_setUiCallbacks(EngineContext* ctx, const ScriptUiCallbacks* callbacks);
// Replaces the runaway-script clock (null: the wall clock); for tests.
void ScriptHost_setClock(EngineContext* ctx, ScriptClockFn clock);
// The runaway-script clock now, in seconds.
std::int64_t ScriptHost_now(const ScriptHost* host);

// ---- Documents ----

// Gives the document a ScriptDocument (0 at once when it has one; 19968
// without a host; 19969 for a mode other than 1; 1 without memory; 46 when
// the thread is told to stop while it waits for the lock).
[[nodiscard]] ErrorNumber ScriptHost_attachDocument(EngineContext* ctx, int mode, Umo_Document* document);
// Destroys the document's script context (its timers first) and its
// ScriptDocument. Nothing for a document without one.
void ScriptHost_detachDocument(EngineContext* ctx, Umo_Document* document);
// The document's ScriptDocument, or null.
ScriptDocument* ScriptHost_scriptDocumentOf(Umo_Document* document);
ErrorNumber ScriptHost_setWriteCallback(EngineContext* ctx, Umo_Document* document, ScriptWriteCallback callback,
                                        void* user);
void ScriptHost_clearWriteCallback(EngineContext* ctx, Umo_Document* document);

// ---- Entries: each takes the lock and makes the document's context first ----

// Runs UTF-16 script text in the document: 0, 19968, 19969, 19970, 1 or 46.
[[nodiscard]] ErrorNumber ScriptHost_runScript(EngineContext* ctx, const char16_t* text, std::size_t length,
                                               Umo_Document* document);
// The same for the text of a script file: its errors name source (the
// file's address) and the line in the file.
[[nodiscard]] ErrorNumber ScriptHost_runScriptFrom(EngineContext* ctx, const char16_t* text, std::size_t length,
                                                   Umo_Document* document, const char16_t* source);
// Runs one event handler; the outcome is in the request's result words.
[[nodiscard]] ErrorNumber ScriptHost_runHandler(EngineContext* ctx, Umo_HandlerRequest* request);
// Runs the document's due script timer with that id.
[[nodiscard]] ErrorNumber ScriptHost_runTimer(EngineContext* ctx, Umo_Document* document, std::intptr_t timerId);
// The document's ScriptDocument after making sure its context exists; null
// when it has none or the context cannot be made. Inside the lock.
ScriptDocument* ScriptHost_getDocumentContext(Umo_Document* document);

// ---- Lock ----

// Takes the host lock (recursive by thread): 0, 45 or 46.
[[nodiscard]] ErrorNumber ScriptHost_lock(ScriptHost* host);
void ScriptHost_unlock(ScriptHost* host);
// True when the calling thread holds the lock.
bool ScriptHost_holdsLock(const ScriptHost* host);

// ---- Services of the host classes ----

// Hands a request to the application's callback of its kind. False without
// a host or callback, for kinds outside 1 to 12, and when the callback
// answers 0 or less.
bool ScriptHost_requestUi(EngineContext* ctx, ScriptUiRequest* request);
// The engine of the ScriptDocument's document (null for null).
EngineContext* ScriptDocument_getEngine(const ScriptDocument* scriptDocument);
// Keeps status 1 or 46 as the run's status and answers true (the running
// script must fail at once); any other status changes nothing: false.
bool ScriptDocument_setStopStatus(ScriptDocument* scriptDocument, ErrorNumber status);
// The ScriptDocument of serial: the running context's own when it matches,
// else the host's list; null once that document has closed.
ScriptDocument* ScriptHost_findScriptDocument(JsContext* cx, std::uint32_t serial);

// The record at the head of the private data of every host object.
struct NodePrivate {
    std::uint32_t type;    // host kind (1 Window, 2 Document, ...)
    std::uint32_t serial;  // the ScriptDocument that made the object
    Umo_Node* node;        // the wrapped node (one reference), or null
};

// The class flag of every host class whose private record starts with a
// NodePrivate (a bit the script engine leaves to its host). Private records
// are read as NodePrivate only through ScriptHost_nodePrivateOf, which
// checks it, so a script that hands a host method an object of another
// class (a Date, a RegExp) meets a clean failure.
constexpr std::uint32_t ScriptHost_classFlag = 1u << 24;
// The native of host methods that the browser accepts and ignores.
bool ScriptHost_doNothing(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
// The slots of a host class that differ from the engine's stubs.
struct ScriptHostSlots {
    JsPropertyOp addProperty = nullptr;
    JsPropertyOp getProperty = nullptr;
    JsPropertyOp setProperty = nullptr;
    JsEnumerateOp enumerate = nullptr;
    JsResolveOp resolve = nullptr;
    JsConvertOp convert = nullptr;
    JsFinalizeOp finalize = nullptr;
};
// A host class of that kind named name: the slots given, the engine's
// stubs for those left null.
constexpr JsClass ScriptHost_class(const char16_t* name, const ScriptHostSlots& slots)
{
    JsClass c{};
    c.name = name;
    c.flags = JsClass_hasPrivate | ScriptHost_classFlag;
    c.addProperty = slots.addProperty != nullptr ? slots.addProperty : Js_propertyStub;
    c.delProperty = Js_propertyStub;
    c.getProperty = slots.getProperty != nullptr ? slots.getProperty : Js_propertyStub;
    c.setProperty = slots.setProperty != nullptr ? slots.setProperty : Js_propertyStub;
    c.enumerate = slots.enumerate != nullptr ? slots.enumerate : Js_enumerateStub;
    c.resolve = slots.resolve != nullptr ? slots.resolve : Js_resolveStub;
    c.convert = slots.convert != nullptr ? slots.convert : Js_convertStub;
    c.finalize = slots.finalize != nullptr ? slots.finalize : Js_finalizeStub;
    return c;
}
// The NodePrivate of a host object; null for objects of other classes and
// for objects without a record (prototypes).
NodePrivate* ScriptHost_nodePrivateOf(JsContext* cx, JsObject* object);

// Fills a private record: type, the document's serial and a reference to
// node (when given). 0, or the error of taking the reference.
[[nodiscard]] ErrorNumber ScriptHost_initNodePrivate(NodePrivate* data, std::uint32_t type,
                                                     const ScriptDocument* scriptDocument, Umo_Node* node);
// Drops the node reference of a private record while its document lives.
void ScriptHost_releaseWrappedNode(NodePrivate* data, JsContext* cx);
// The finalizer of a host object whose private record is a NodePrivate:
// drops the node reference and frees the record.
void ScriptHost_finalizeNodePrivate(JsContext* cx, JsObject* obj);
// The ScriptDocument that made a host object; null for objects without
// private data and once their document has closed.
ScriptDocument* ScriptHost_scriptDocumentOfObject(JsContext* cx, JsObject* object);
// The object's ScriptDocument when the running script may touch it: its own
// document, or one with the same scheme, host and port; else null.
ScriptDocument* ScriptHost_sameOrigin(JsContext* cx, JsObject* object);
// The global object of the document's script context, making the context on
// first use; null when it cannot be had. Inside the lock.
JsObject* ScriptHost_getDocumentGlobal(Umo_Document* document);
