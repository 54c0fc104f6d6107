// CSS serialiser and style hooks: typed properties of rules printed back as
// CSS text, and the five style functions scripts use to read and write an
// element's style.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/document/css_hooks.h"
#include "platform/error.h"

struct EngineContext;
struct Umo_Property;
struct Umo_Rule;

// All texts below are new NUL-terminated UTF-16 texts the caller frees with
// Heap_free, or null.

// The value's CSS text: numbers, lengths and colours as the document formats
// them, texts as they are (image addresses as url(...)), keywords by name,
// "none" for values that have no CSS form. Null when memory runs out.
char16_t* Css_valueText(const Umo_Property* property);
// "name:value", with "!important" for important values; null for ids
// without a CSS name or values without text.
char16_t* Css_declarationText(const Umo_Property* property);
// Every declaration of rule joined by "; " (the two position and spacing
// pairs under their shorthand names); null for a rule without any. When
// memory runs out, what was joined so far.
char16_t* Css_declarationsText(const Umo_Rule* rule);
// The value text of one CSS property name (length units), shorthands joined
// from their parts; null when the rule holds none of it or the name is no
// CSS property.
char16_t* Css_propertyValueText(const Umo_Rule* rule, const char16_t* name, std::size_t length);

// The filled table.
extern const CssHooks Css_styleHooks;


