// The Window object: the global object of a document's script context,
// with the standard classes, the window properties and methods (dialogs,
// timers, navigation) and the named frames.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "script/engine/value.h"

struct JsContext;
struct JsObject;
struct ScriptDocument;

// The Window class's tables (class record, property and method specs).
const void* DomWindow_tables();
// Makes the global object into the context, with the standard classes,
// properties, methods and named frames; false when it cannot be made.
[[nodiscard]] bool DomWindow_create(ScriptDocument* scriptDocument);
// Lets go of what the window holds before its context goes.
void DomWindow_release(ScriptDocument* scriptDocument);
// Navigates the window's document to text resolved against the document's
// address (flags as Umo_navigate takes them). Nothing for an empty or
// unreadable address; a page from the network may not open a local file.
void DomWindow_loadUrl(ScriptDocument* scriptDocument, JsObject* window, const char16_t* text, std::uint32_t flags);
// A script's delay argument as whole milliseconds: NaN gives 0, values past
// the 32-bit range are clamped to it before the conversion.
std::int32_t DomWindow_delayOf(double value);
