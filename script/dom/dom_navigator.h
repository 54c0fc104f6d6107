// The Navigator object (who the browser claims to be, by the compatibility
// mode of the document's address), its MIME type and plugin lists and the
// nameless array-like class that holds them.
#pragma once

#include <cstdint>

struct JsContext;
struct JsObject;
struct JsString;
struct ScriptDocument;

enum : std::uint32_t {
    DomType_navigator = 4,
    DomType_plugins = 5,
    DomType_mimeTypes = 23,
};

[[nodiscard]] bool DomNavigator_initClass(ScriptDocument* scriptDocument);
// The navigator object, defined as the global "navigator"; null on failure.
JsObject* DomNavigator_create(ScriptDocument* scriptDocument);
// True while the context has its navigator object with its private record.
bool DomNavigator_cookiesReadable(const ScriptDocument* scriptDocument);
// "en-uk", and a new script string of it (null without a context).
const char* DomNavigator_languageText();
JsString* DomNavigator_languageString(ScriptDocument* scriptDocument);
// Lets go of the plugins and mimeTypes lists at the context's destruction.
void DomNavigator_destroyArrays(ScriptDocument* scriptDocument);
[[nodiscard]] bool DomPlugin_initClass(ScriptDocument* scriptDocument);

// The array-like host class: a new empty one, adding to and reading its
// count.
JsObject* HostArray_create(JsContext* cx, JsObject* parent, std::uint32_t type);
void HostArray_addCount(JsContext* cx, JsObject* object);
std::uint32_t HostArray_getCount(JsContext* cx, JsObject* object);

// A new MimeType object (null texts are empty); null on failure.
JsObject* DomMimeType_create(JsContext* cx, JsObject* parent, const char16_t* type, const char16_t* description,
                             const char16_t* suffixes);
