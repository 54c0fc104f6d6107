// Script contexts: making and destroying a document's script state, running
// script texts, event handlers and timers in it, the runaway-script check
// and the error reporter.
#include "script/dom/script_context.h"

#include <cstring>

#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/pal_thread.h"
#include "script/dom/dom_document.h"
#include "script/dom/dom_location.h"
#include "script/dom/dom_navigator.h"
#include "script/dom/dom_collection.h"
#include "script/dom/dom_event.h"
#include "script/dom/dom_node.h"
#include "script/dom/dom_screen.h"
#include "script/dom/dom_style.h"
#include "script/dom/dom_classes.h"
#include "script/dom/dom_form.h"
#include "script/dom/dom_window.h"
#include "script/dom/script_host.h"
#include "script/dom/script_timer.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

namespace {

// The roots a context registers, by slot.
JsObject** rootSlots(ScriptContext* sc, std::size_t* count)
{
    // The members from global to history are walked as one array: history lies 24 pointers after
    // global, so the count is 24 + 1 = 25. A pointer added between them breaks this assertion, and
    // both numbers must then grow together; a root added outside that range would be missed by
    // destroyContext.
    static_assert(offsetof(ScriptContext, global) + 24 * sizeof(JsObject*) == offsetof(ScriptContext, history));
    *count = 25;
    return &sc->global;
}

ScriptHost* hostOf(ScriptDocument* sd)
{
    // A null engine gives a null host, which ScriptHost_now accepts: it then reads the wall clock.
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    return ctx != nullptr ? ctx->scriptHost : nullptr;
}

// Reports go to the application's script-error callback, which may show
// them; without one they are dropped.
void reportError(JsContext* cx, const char* message, JsErrorReport* report)
{
    ScriptDocument* sd = ScriptContext_documentOf(cx);
    // Warnings end here, so the application hears of errors and uncaught exceptions alone.
    if (sd == nullptr || report == nullptr || (report->flags & JsReport_warning) != 0)
        return;
    ScriptUiRequest request{};
    request.kind = ScriptUi_scriptError;
    request.fileName = report->fileName;
    request.line = report->line;
    request.errorNumber = report->errorNumber;
    // What an uncaught exception threw, when it is a string.
    char16_t* thrown = nullptr;
    // A thrown value that is not a string leaves thrown null, and the request then carries the
    // engine's own message.
    if ((report->flags & JsReport_exception) != 0 && JsValue_isString(cx->exception)) {
        JsString* s = JsValue_toString(cx->exception);
        std::size_t n = JsString_length(s);
        // The engine's string is counted, while the request's text ends at a zero unit, hence the
        // copy with one unit more: three characters take (3 + 1) * 2 = 8 bytes. When the
        // allocation fails the report still goes out, with the engine's message.
        thrown = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        if (thrown != nullptr) {
            if (n > 0)
                std::memcpy(thrown, JsString_chars(s), n * sizeof(char16_t));
            thrown[n] = 0;
        }
    }
    request.text = thrown != nullptr ? thrown : report->utf16Message;
    (void)message;
    (void)ScriptHost_requestUi(ScriptDocument_getEngine(sd), &request);
    // The copy lives just as long as the request, so a callback that wants to keep the text has to
    // copy it.
    Heap_free(thrown);
}

bool gcCallback(JsContext*, JsGcStatus)
{
    return true;
}

// Takes down a context in whatever state ScriptContext_create left it, as well as a finished one.
// What needs a live engine context goes first (timers, navigator arrays, window, kept wrappers,
// event), then the roots, then the engine context, and the ScriptContext memory last.
void destroyContext(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    if (sc->cx != nullptr) {
        ScriptTimer_clearAll(sd);
        DomNavigator_destroyArrays(sd);
        DomWindow_release(sd);
        DomNode_releaseKept(sd);
        DomEvent_release(sd, sc->event);
        std::size_t count = 0;
        JsObject** slots = rootSlots(sc, &count);
        // Slots that were never filled are walked too, since a creation that failed early leaves
        // the later ones null; the result of the removal is ignored for that reason.
        for (std::size_t i = 0; i < count; ++i) {
            (void)Js_removeRoot(sc->cx, &slots[i]);
            slots[i] = nullptr;
        }
        // The engine also holds on to its newest allocations by itself; clearing that hold lets
        // the destruction below collect them with the rest.
        Js_clearNewbornRoots(sc->cx);
        // The context's destruction collects what its roots held (a full
        // collection, or the runtime's final ones for its last context):
        // the finalisers release their nodes there, with no collection of
        // our own before it.
        Js_destroyContext(sc->cx);
        sc->cx = nullptr;
    }
    Heap_free(sc);
    // The ScriptDocument stays with its owner. It has to outlive the engine context's destruction,
    // because the finalisers reach it through the context's private pointer; with context null,
    // ScriptHost_getDocumentContext can make a new one later.
    sd->context = nullptr;
}

// The result of a failed run: the stop status when one was kept.
ErrorNumber failedRun(ScriptDocument* sd, ErrorNumber otherwise)
{
    // The runs set runStatus to Err_none before they start and the branch callback stores a stop
    // there. A script ended by a stop request thus gives Err_stopped, while one that merely threw
    // gives the caller's otherwise.
    return sd->runStatus != Err_none ? sd->runStatus : otherwise;
}

}  // namespace

ScriptDocument* ScriptContext_documentOf(JsContext* cx)
{
    return cx != nullptr ? static_cast<ScriptDocument*>(Js_getContextPrivate(cx)) : nullptr;
}

JsObject* ScriptContext_global(const ScriptDocument* sd)
{
    return sd != nullptr && sd->context != nullptr ? sd->context->global : nullptr;
}

bool ScriptContext_storeRooted(JsContext* cx, JsObject** slot, JsObject* object, const char* name)
{
    *slot = nullptr;
    // A null object counts as failure, so ScriptContext_create can pass the result of a
    // constructor straight in. What gets registered is the slot's address, not the object: the
    // slot must stay in place until its root is removed, and it was nulled above so that the
    // collector finds no stale pointer in it.
    if (object == nullptr || !Js_addRootWithName(cx, slot, name))
        return false;
    *slot = object;
    return true;
}

// Builds the context in dependent steps: runtime, engine context, window, host classes, fixed
// objects. Once sd->context is set, a failing step goes through destroyContext, so the caller gets
// either a complete context or none.
ErrorNumber ScriptContext_create(EngineContext* ctx, ScriptDocument* sd)
{
    if (sd == nullptr)
        return ScriptErr_noHost;
    // The runtime belongs to the host and is shared by its documents; this call makes it for the
    // first context and succeeds at once for later ones.
    ErrorNumber err = ScriptHost_createRuntime(ctx);
    if (err != Err_none)
        return err;
    // The zeroed block matters: destroyContext reads cx and the root slots before they have been
    // filled.
    auto* sc = static_cast<ScriptContext*>(Heap_calloc(1, sizeof(ScriptContext)));
    if (sc == nullptr)
        return Err_outOfMemory;
    // Stored before the engine context exists, because destroyContext and the class initialisers
    // reach the state through sd.
    sd->context = sc;
    JsContext* cx = Js_newContext(ctx->scriptHost->runtime, 8192);
    if (cx == nullptr) {
        destroyContext(sd);
        return ScriptErr_context;
    }
    sc->cx = cx;
    // Set ahead of the callbacks and the window: the error reporter and the branch callback find
    // their document through this pointer, and without it the branch callback stops the script.
    Js_setContextPrivate(cx, sd);
    (void)Js_setVersion(cx, 140);
    (void)Js_setOptions(cx, JsOption_varObjectFix);
    (void)Js_setErrorReporter(cx, reportError);
    (void)Js_setBranchCallback(cx, ScriptContext_branchCallback);
    (void)Js_setGcCallback(cx, gcCallback);
    if (!DomWindow_create(sd)) {
        destroyContext(sd);
        return ScriptErr_window;
    }
    // The host classes, then the fixed objects; the first that fails
    // fails the context with its number.
    err = !DomNode_initClass(sd)          ? ScriptErr_nodeClass
          : !DomHTMLElement_initClass(sd) ? ScriptErr_elementClass
          : !DomLocation_initClass(sd)    ? ScriptErr_locationClass
          : !DomDocument_initClass(sd)    ? ScriptErr_documentClass
          : !DomNavigator_initClass(sd)   ? ScriptErr_navigatorClass
          : !DomImage_initClass(sd)       ? ScriptErr_imageClass
          : !DomStyle_initClass(sd)       ? ScriptErr_styleClass
          : !DomAnchor_initClass(sd)      ? ScriptErr_anchorClass
          : !DomHTMLTableElement_initClass(sd) || !DomHTMLTableSectionElement_initClass(sd) ? ScriptErr_tableClass
          : !DomEvent_initClass(sd)       ? ScriptErr_eventClass
          : !DomForm_initClass(sd)        ? ScriptErr_formClass
          : DomHistory_create(sd) == nullptr ? ScriptErr_historyObject
          : !DomCollection_initClass(sd)  ? ScriptErr_collectionClass
          : !DomPlugin_initClass(sd)      ? ScriptErr_pluginClass
          // A constructor that cannot be registered for want of memory has
          // already been reported: the context is not made half-way.
          : !DomActiveX_initClass(sd)     ? ScriptErr_fixedObject
                                          : Err_none;
    // Reached with an error when a class failed, and then no object is made. The chain makes and
    // roots one object at a time, so each is held before the next allocation could start a
    // collection, and a failure leaves the later slots null.
    if (err == Err_none) {
        err = !ScriptContext_storeRooted(cx, &sc->navigator, DomNavigator_create(sd), "script.navigator")
                  ? ScriptErr_navigatorObject
              : !ScriptContext_storeRooted(cx, &sc->location, DomLocation_create(sd), "script.location")
                  ? ScriptErr_locationObject
              : !ScriptContext_storeRooted(cx, &sc->screen, DomScreen_create(sd), "script.screen")
                  ? ScriptErr_fixedObject
              : !ScriptContext_storeRooted(cx, &sc->document, DomDocument_create(sd), "script.document")
                  ? ScriptErr_documentObject
              : !ScriptContext_storeRooted(cx, &sc->event, DomEvent_create(sd), "script.event")
                  ? ScriptErr_fixedObject
                  : Err_none;
    }
    if (err != Err_none) {
        destroyContext(sd);
        return err;
    }
    if (!ScriptContext_storeRooted(cx, &sc->fakeArray, Js_newArrayObject(cx, 0, nullptr), "script.fakeArray")) {
        destroyContext(sd);
        return ScriptErr_runtime;
    }
    return Err_none;
}

void ScriptContext_destroy(ScriptDocument* sd)
{
    // A second call finds context null and does nothing.
    if (sd == nullptr || sd->context == nullptr)
        return;
    destroyContext(sd);
}

// The counter and the start belong to the context, not to the run, so a nested run restarts them
// for the run around it as well.
void ScriptContext_startRun(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    sc->branchCount = 0;
    sc->runStart = ScriptHost_now(hostOf(sd));
}

// Keeps the time a user spends in a dialog from counting as script time. The mask sets the low
// twelve bits of the counter: 0x1234 becomes 0x1FFF, the next backward jump makes it 0x2000, and
// both masks then test as zero.
void ScriptContext_afterDialog(ScriptDocument* sd, std::int64_t before, std::int64_t after)
{
    ScriptContext* sc = sd != nullptr ? sd->context : nullptr;
    if (sc == nullptr)
        return;
    // With a run begun at 95 and a dialog open from 100 to 130, the start moves by 28 to 123. The
    // run then counts 7 seconds: the 5 before the dialog and 2 for the dialog.
    sc->runStart += after - before - 2;
    // The next call makes both the stop test and the clock test.
    sc->branchCount |= ScriptContext_clockCheckMask;
}

bool ScriptContext_branchCallback(JsContext* cx, void*)
{
    ScriptDocument* sd = ScriptContext_documentOf(cx);
    if (sd == nullptr || sd->context == nullptr)
        return false;
    ScriptContext* sc = sd->context;
    // Counted up before the tests, so the first jump sees 1; the stop request is looked at on
    // jumps 256, 512 and so on, the clock on jumps 4096, 8192 and so on.
    const std::uint32_t count = ++sc->branchCount;
    // ScriptDocument_setStopStatus both tests the status and keeps it for failedRun; a status it
    // does not accept lets the script go on.
    if ((count & ScriptContext_stopCheckMask) == 0 &&
        ScriptDocument_setStopStatus(sd, PalThread_stopRequested(ScriptDocument_getEngine(sd)))) {
        Js_maybeGc(cx);
        return false;
    }
    bool runaway = false;
    if ((count & ScriptContext_clockCheckMask) == 0) {
        const std::int64_t elapsed = ScriptHost_now(hostOf(sd)) - sc->runStart;
        // The clock gives whole seconds, so the soft limit needs 6. The count is looked at in
        // steps of 4096 and must exceed 16384, which makes 20480 the first that qualifies after an
        // unbroken count. A script at 6 seconds with 8192 jumps goes on, until 30 seconds end it
        // whatever its count.
        runaway = elapsed > ScriptContext_softSeconds &&
                  (count > ScriptContext_softBranches || elapsed >= ScriptContext_hardSeconds);
    }
    // Gives the collector its chance on each backward jump, so a long loop does not pile up
    // garbage until its run ends.
    Js_maybeGc(cx);
    if (runaway) {
        // The stop is told to the application (kind 12 with the runaway's
        // number), which tells the user: a page that stops working without
        // a word looks broken.
        ScriptUiRequest request{};
        request.kind = ScriptUi_scriptError;
        request.errorNumber = ScriptUi_runawayStopped;
        request.text = u"A script on this page ran too long and was stopped.";
        (void)ScriptHost_requestUi(ScriptDocument_getEngine(sd), &request);
    }
    // A runaway leaves runStatus at Err_none, so the run reports its ordinary failure number and
    // not Err_stopped.
    return !runaway;
}

ErrorNumber ScriptContext_evaluate(const char16_t* text, std::size_t length, const char16_t* source,
                                   ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    // A script file's errors name the file (the compiler keeps its own copy).
    char* fileName = nullptr;
    // A null source means a script without a file, and the name stays null. A name that cannot be
    // converted fails before runStatus or the run's bookkeeping is touched.
    if (source != nullptr && (fileName = PalFile_nameToUtf8(source)) == nullptr)
        return Err_outOfMemory;
    sd->runStatus = Err_none;
    ScriptContext_startRun(sd);
    JsValue result = JsValue_void;
    // A null text runs as an empty script whatever length says. Lines are counted from 1 for the
    // error reports.
    bool ok = Js_evaluateUtf16(sc->cx, sc->global, text != nullptr ? text : u"", text != nullptr ? length : 0,
                               fileName, 1, &result);
    Heap_free(fileName);
    ErrorNumber err = ok ? Err_none : failedRun(sd, ScriptErr_scriptFailed);
    // The run may have taken the context away, and sc would then point at freed memory;
    // sd->context tells whether it is still there.
    if (sd->context != nullptr)
        Js_maybeGc(sc->cx);
    return err;
}

// Runs one event handler, given either as text to compile or as a function value the group holds,
// and writes the outcome for the default action to request->returnedFalse. The event object is
// shared by the context's handlers, so its content is saved and put back around nested runs.
ErrorNumber ScriptContext_runHandler(Umo_HandlerRequest* request, ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsContext* cx = sc->cx;
    // The handler's this is the node's wrapper; the global object for a
    // node that has none (the document's flow) or cannot get one.
    JsObject* self = sc->global;
    if (request->element != nullptr && Umo_Node_isGroup(request->element) &&
        request->element != Umo_Document_getFlow(request->document, 0)) {
        if (JsObject* wrapper = ScriptContext_wrapNode(sd, request->element); wrapper != nullptr)
            self = wrapper;
    }
    sd->runStatus = Err_none;
    JsValue function = JsValue_null;
    // A text that is present but empty still compiles, to a function that does nothing; the stored
    // value is considered only when there is neither text nor length.
    if (request->text != nullptr || request->length != 0) {
        JsFunction* fun = Js_compileUtf16Function(cx, self, nullptr, 0, nullptr,
                                                  request->text != nullptr ? request->text : u"", request->length,
                                                  "event.js", 1);
        // After a failed compilation function stays null, and the test below ends the call with
        // ScriptErr_scriptFailed.
        if (fun != nullptr)
            function = JsValue_fromObject(Js_getFunctionObject(fun));
    } else if (request->value != 0 &&
               Umo_Group_hasHandler(request->document, request->element, request->value)) {
        // The value is taken only while the group still lists it as a handler, so a request cannot
        // bring back a function the group has let go.
        function = static_cast<JsValue>(request->value);
    }
    if (function == JsValue_null)
        return ScriptErr_scriptFailed;
    // The collector does not know this frame's variables, so function and self are registered by
    // address for the length of the call. Each return after this point has to remove what was
    // registered, or the engine keeps the address of a dead stack frame.
    if (!Js_addRoot(cx, &function))
        return Err_outOfMemory;
    // The wrapper stays reachable through the event object while it runs.
    JsObject* source = self != sc->global ? self : nullptr;
    if (!Js_addRoot(cx, &self)) {
        (void)Js_removeRoot(cx, &function);
        return Err_outOfMemory;
    }
    // A nested run (a handler that raises another event) puts the outer
    // run's event back when it ends.
    EventPrivate saved{};
    // Copied by value, because DomEvent_fill below overwrites the one event record the context
    // has.
    if (EventPrivate* e = DomEvent_privateOf(sd); e != nullptr)
        saved = *e;
    DomEvent_fill(sd, sc->event, request, source);
    ScriptContext_startRun(sd);
    // Kept for the outer run: a navigation started in a nested handler must not cancel the outer
    // event, nor may the nested run's end make the outer handler look finished.
    const int outerRunning = sc->handlerRunning;
    const int outerCancelled = sc->eventCancelled;
    sc->handlerRunning = 1;
    sc->eventCancelled = 0;
    JsValue result = JsValue_void;
    bool ok = Js_callFunctionValue(cx, self, function, 0, nullptr, &result);
    ErrorNumber err = Err_none;
    if (ok) {
        // Without a return value, a navigation started during the run decides: eventCancelled set
        // gives returnedFalse 1.
        if (JsValue_isVoid(result)) {
            request->returnedFalse = sc->eventCancelled != 0 ? 1 : 0;
        } else {
            bool flag = true;
            // A returned value decides alone, after conversion to a boolean: returning 0 gives 1
            // here, returning 5 gives 0, and a value that cannot be converted counts as 0.
            request->returnedFalse = Js_valueToBoolean(cx, result, &flag) && !flag ? 1 : 0;
        }
    } else {
        err = failedRun(sd, ScriptErr_handlerFailed);
    }
    sc->handlerRunning = outerRunning;
    sc->eventCancelled = outerCancelled;
    if (sd->context != nullptr) {
        if (EventPrivate* e = DomEvent_privateOf(sd); e != nullptr) {
            // A nested run hands the outer handler its event back as it was; the outermost one
            // empties the event, so that nothing of this request stays in it.
            if (outerRunning != 0)
                *e = saved;
            else
                DomEvent_fill(sd, sc->event, nullptr, nullptr);
        }
    }
    (void)Js_removeRoot(cx, &self);
    (void)Js_removeRoot(cx, &function);
    return err;
}

ErrorNumber ScriptContext_runTimer(EngineContext*, Umo_Document* document, std::intptr_t timerId)
{
    ScriptDocument* sd = ScriptHost_scriptDocumentOf(document);
    // A timer that fires for a document without a context, or with a number that is not positive,
    // is no error: there is nothing left to run.
    if (sd == nullptr || sd->context == nullptr || timerId <= 0)
        return Err_none;
    const auto id = static_cast<std::uint32_t>(timerId);
    const char16_t* code = nullptr;
    JsValue function = JsValue_null;
    JsValue* arguments = nullptr;
    std::uint32_t count = 0;
    // A timer cleared between its firing and this call is no longer found, and the call ends
    // quietly.
    if (!ScriptTimer_take(sd, id, &code, &function, &arguments, &count))
        return Err_none;
    ScriptContext* sc = sd->context;
    sd->runStatus = Err_none;
    ScriptContext_startRun(sd);
    JsValue result = JsValue_void;
    bool ok = false;
    if (code != nullptr) {
        // The timer's code comes without a length, so it is counted up to its zero unit.
        std::size_t n = 0;
        while (code[n] != 0)
            ++n;
        ok = Js_evaluateUtf16(sc->cx, sc->global, code, n, nullptr, 1, &result);
    } else if (function != JsValue_null) {
        ok = Js_callFunctionValue(sc->cx, sc->global, function, count, arguments, &result);
    }
    // The timer may have been cleared by its own run: it is looked up again.
    ScriptTimer_afterRun(sd, id, ok);
    // A stop request during the timer's run is passed on as such; other failures give
    // ScriptErr_handlerFailed.
    return ok ? Err_none : failedRun(sd, ScriptErr_handlerFailed);
}
