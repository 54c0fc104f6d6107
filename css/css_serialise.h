// CSS serialiser and style hooks: typed properties of rules printed back as
// CSS text, and the five style functions scripts use to read and write an
// element's style.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The style functions of scripts, in slot order.
struct CssHooks {
    // Slot 0: all declarations for format 1, else null.
    char16_t* (*styleText)(const Umo_Rule* rule, std::uint32_t format);
    // Slot 1: format 1 replaces the rule's declarations by those of text;
    // other formats change nothing and give 0.
    ErrorNumber (*setStyleText)(Umo_Rule* rule, std::uint32_t format, const char16_t* text);
    // Slot 2: sets one property from NUL-terminated name and value texts;
    // 8 for a name that is no CSS property. The two words are not used.
    ErrorNumber (*setProperty)(Umo_Rule* rule, const char16_t* name, const char16_t* value, std::uintptr_t unused1,
                               std::uintptr_t unused2, int* changed);
    // Slot 3: the value text of one property.
    char16_t* (*propertyText)(const Umo_Rule* rule, const char16_t* name);
    // Slot 4: the property id of a name (0 for shorthands and unknown names).
    std::uint32_t (*propertyKind)(const char16_t* name);
};

// The filled table.
extern const CssHooks Css_styleHooks;

// XXX: script host (script/dom, DOM bindings): installs a heap copy of
// Css_styleHooks on the engine context through CssHooks_install, the engine
// context's hook-table word, which the DOM bindings (ElementStyle, their only
// reader) bring; declared, not defined, until then.
[[nodiscard]] ErrorNumber Css_registerHooks(EngineContext* engine);
