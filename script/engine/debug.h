// Frame inspection for natives that compile or run text in their caller's
// scope (the scripted caller, the principals text compiled for a frame
// receives), and the runtime's trap and watchpoint lists. Nothing in this
// system sets a trap or a watchpoint, so both lists stay empty and every
// lookup finds nothing; the operations exist so that the interpreter, the
// property layer and the collector have one place to ask.
#pragma once

#include "script/engine/object.h"

#include <cstdint>

struct JsFrame;
struct JsScript;

// The nearest frame below fp (the current frame when null) that runs a
// script; never fp itself. Null when there is none.
JsFrame* JsDebug_getScriptedCaller(JsContext* cx, JsFrame* fp);
// The principals of code running in fp (its script's), or null.
JsPrincipals* JsDebug_framePrincipals(JsContext* cx, JsFrame* fp);
// The principals text compiled on behalf of fp for caller receives.
JsPrincipals* JsDebug_evalFramePrincipals(JsContext* cx, JsFrame* fp, JsFrame* caller);

// Traps: statuses 0 error, 1 continue.
struct JsTrap;
JsTrap* JsDebug_findTrap(JsRuntime* rt, JsScript* script, const std::uint8_t* pc);
// Status 0 (error) when no trap covers pc.
int JsDebug_handleTrap(JsContext* cx, JsScript* script, const std::uint8_t* pc, JsValue* result);
void JsDebug_clearScriptTraps(JsContext* cx, JsScript* script);
void JsDebug_clearAllTraps(JsContext* cx);

// Watchpoints.
struct JsWatchPoint;
JsWatchPoint* JsDebug_findWatchPoint(JsRuntime* rt, JsScope* scope, JsId id);
JsPropertyNode* JsDebug_findWatchedProperty(JsRuntime* rt, JsScope* scope, JsId id);
bool JsDebug_clearAllWatchPoints(JsContext* cx);
void JsDebug_markWatchedProperties(JsRuntime* rt);
// Makes the runtime's two lists empty (circular through their heads).
void JsDebug_initLists(JsRuntime* rt);
