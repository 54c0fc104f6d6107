// Script contexts: the script state of one document (its engine context,
// the global Window object, its fixed host objects, its timers and the
// runaway-script bookkeeping) and the five operations of the script
// interface that run its scripts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct JsContext;
struct JsObject;
struct ScriptDocument;
struct ScriptTimer;
struct Umo_Document;
struct Umo_HandlerRequest;

// Backward jumps between two looks at the stop request, and between two
// looks at the clock.
constexpr std::uint32_t ScriptContext_stopCheckMask = 0xFF;
constexpr std::uint32_t ScriptContext_clockCheckMask = 0xFFF;
// A script is a runaway once it has run for more than this many seconds
// with more than the branch count, and in any case after the hard limit.
constexpr std::int64_t ScriptContext_softSeconds = 5;
constexpr std::uint32_t ScriptContext_softBranches = 16384;
constexpr std::int64_t ScriptContext_hardSeconds = 30;

struct ScriptContext {
    JsContext* cx;
    // The objects a context keeps; each is registered as a collector root
    // the moment it is stored, so no collection between two steps of the
    // context's making can take one.
    JsObject* global;     // the Window object
    JsObject* document;   // the document object; null until a document class exists
    JsObject* location;   // the location object; null until a location class exists
    JsObject* event;      // the event object; null until an event class exists
    JsObject* fakeArray;  // an empty array ("script.fakeArray")
    JsObject* navigator;  // the navigator object
    JsObject* screen;     // the screen object
    // The prototypes of the host classes, each rooted once stored.
    JsObject* nodeProto;
    JsObject* htmlElementProto;
    JsObject* documentProto;
    JsObject* locationProto;
    JsObject* navigatorProto;
    JsObject* pluginProto;
    JsObject* collectionProto;
    JsObject* eventProto;
    JsObject* styleProto;
    JsObject* formProto;
    JsObject* inputProto;
    JsObject* optionProto;
    JsObject* optionArrayProto;
    JsObject* imageProto;
    JsObject* tableProto;
    JsObject* tableSectionProto;
    JsObject* anchorProto;
    JsObject* history;  // the History class's prototype, which is the history object
    // Node wrappers a script has given properties of their own: each is
    // rooted through its private record until the context goes, so what
    // the script stored there outlives collections (see DomNode_keep).
    struct WrapperPrivate* kept;
    ScriptTimer* timers;  // the document's timers, newest first
    std::uint32_t branchCount;
    std::int64_t runStart;  // seconds of the host clock at the start of the current run
    // Set when a script starts a navigation while a handler runs: the
    // event's default action is then cancelled.
    int eventCancelled;
    int handlerRunning;
};

// The interface's operations.
[[nodiscard]] ErrorNumber ScriptContext_create(EngineContext* ctx, ScriptDocument* scriptDocument);
void ScriptContext_destroy(ScriptDocument* scriptDocument);
[[nodiscard]] ErrorNumber ScriptContext_evaluate(const char16_t* text, std::size_t length, const char16_t* source,
                                                 ScriptDocument* scriptDocument);
[[nodiscard]] ErrorNumber ScriptContext_runHandler(Umo_HandlerRequest* request, ScriptDocument* scriptDocument);
[[nodiscard]] ErrorNumber ScriptContext_runTimer(EngineContext* ctx, Umo_Document* document, std::intptr_t timerId);

// The context's global object (null without a context).
JsObject* ScriptContext_global(const ScriptDocument* scriptDocument);
// The ScriptDocument of a running engine context (its private pointer).
ScriptDocument* ScriptContext_documentOf(JsContext* cx);
// Registers *slot as a collector root and stores object in it; on failure
// the slot is left null and false returned.
[[nodiscard]] bool ScriptContext_storeRooted(JsContext* cx, JsObject** slot, JsObject* object, const char* name);
// Starts a run's runaway bookkeeping: the branch counter and the run start.
void ScriptContext_startRun(ScriptDocument* scriptDocument);
// Moves the run start on by the seconds a dialog took (less two) and makes
// the next branch callback look at the clock.
void ScriptContext_afterDialog(ScriptDocument* scriptDocument, std::int64_t before, std::int64_t after);
// The engine's branch callback: false stops the running script.
bool ScriptContext_branchCallback(JsContext* cx, void* script);
