// The screen object (fixed metrics of the display pages are laid out for)
// and the ActiveXObject constructor, which makes empty objects.
#pragma once

#include <cstdint>

struct JsObject;
struct ScriptDocument;

constexpr std::uint32_t DomType_screen = 11;

// The screen object, defined as the global "screen"; null on failure.
JsObject* DomScreen_create(ScriptDocument* scriptDocument);
// Registers ActiveXObject on the global object; false when it cannot.
bool DomActiveX_initClass(ScriptDocument* scriptDocument);
