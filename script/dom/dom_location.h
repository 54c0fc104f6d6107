// The Location object: each script context's own copy of its document's
// address, its parts as strings, and navigation by assigning them (assign,
// replace, reload). The copy never changes: document.domain keeps its
// effective domain beside it.
#pragma once

#include <cstdint>

#include "script/dom/script_host.h"

struct JsContext;
struct JsObject;
struct ScriptDocument;
struct Url;

constexpr std::uint32_t DomType_location = 24;

struct LocationPrivate {
    NodePrivate base;
    Url* url;  // the document's address when the context was made; null without one
    // The effective domain a script set through document.domain (a heap
    // text), and whether one was set: two documents of one site that both
    // set the same domain may script each other.
    char16_t* domain;
    int domainSet;
};

[[nodiscard]] bool DomLocation_initClass(ScriptDocument* scriptDocument);
// The location object of the context (kept and rooted by the caller); null
// on failure.
JsObject* DomLocation_create(ScriptDocument* scriptDocument);
// The location record of a document's context, or null.
LocationPrivate* DomLocation_privateOf(const ScriptDocument* scriptDocument);
// The address the context's scripts see (not copied), or null.
const Url* ScriptContext_getLocationUrl(const ScriptDocument* scriptDocument);
