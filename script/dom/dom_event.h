// The event object: one per script context, the global "event". It tells
// the running handler its source element and pointer position and carries
// returnValue; between handler runs it holds its rest values.
#pragma once

#include <cstdint>

#include "script/dom/script_host.h"

struct JsObject;
struct ScriptDocument;
struct Umo_HandlerRequest;

using JsValue = std::uintptr_t;

constexpr std::uint32_t DomType_event = 10;

struct EventPrivate {
    NodePrivate header;
    std::int32_t pointerX;
    std::int32_t pointerY;
    std::uint32_t returnValue;    // 1 at the start of every run
    std::uint32_t cancelDefault;  // set by a navigation or submit the handler starts
    JsValue source;               // the object whose handler runs; null outside a run
    std::uint32_t button;         // the pressed button of a pointer event (1, the primary), else 0
};

// Registers the Event class and keeps its prototype; false on failure.
[[nodiscard]] bool DomEvent_initClass(ScriptDocument* scriptDocument);
// Makes the context's event object as the global "event"; null on failure.
JsObject* DomEvent_create(ScriptDocument* scriptDocument);
// Fills the event for a handler run (request and its source object), or
// puts back the rest values (null request).
void DomEvent_fill(ScriptDocument* scriptDocument, JsObject* event, const Umo_HandlerRequest* request,
                   JsObject* source);
// The event's record; null when the context has none.
EventPrivate* DomEvent_privateOf(ScriptDocument* scriptDocument);
// Releases the record; at the context's destruction.
void DomEvent_release(ScriptDocument* scriptDocument, JsObject* event);
