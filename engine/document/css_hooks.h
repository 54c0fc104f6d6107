// The style functions of the CSS module that scripts use to read and write
// an element's inline style. The CSS module fills the table; the engine
// context holds one heap copy (CssHooks_install of the DOM bindings), put
// there by the HTML importer's registration and freed by its release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct Umo_Rule;

// The five slots, in the order the DOM bindings call them. Texts handed out
// are new NUL-terminated UTF-16 heap texts the caller frees.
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
