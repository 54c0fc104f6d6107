// The Document object: each script context's one document, with the usual
// document properties, element lookup and creation, cookies and the
// effective domain, write and writeln into the loading page, and names of
// forms, images and elements resolved as its own properties.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"
#include "script/engine/value.h"

struct JsClass;
struct JsContext;
struct JsObject;
struct ScriptDocument;
struct Umo_Document;
struct Umo_Node;

constexpr std::uint32_t DomType_document = 2;

// The Document class record.
const JsClass* DomDocument_class();
[[nodiscard]] bool DomDocument_initClass(ScriptDocument* scriptDocument);
// The document object of the context (kept and rooted by the caller); null
// on failure.
JsObject* DomDocument_create(ScriptDocument* scriptDocument);
// The named-item search of the document and of its window: a form, then an
// image, then an element with that id. False when the running script must
// stop; *value undefined when nothing matches.
[[nodiscard]] bool DomDocument_lookupNamedItem(ScriptDocument* scriptDocument, JsObject* object,
                                               const char16_t* name, std::size_t length, JsValue* value);
// A new detached element of the tag id, in *node with the creation
// reference.
[[nodiscard]] ErrorNumber DomDocument_createElementNode(Umo_Document* document, std::uint32_t tag, Umo_Node** node);
// Sets the effective domain from text: true when it was taken. Exposed for
// the tests of the domain rules.
bool DomDocument_setDomain(ScriptDocument* scriptDocument, const char16_t* text, std::size_t length);
