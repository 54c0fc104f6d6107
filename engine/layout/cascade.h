// The cascade of a computed box: the rules of the document's style sheets
// that select the element, in priority order at their levels, and the
// element's own rule slots.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct LayoutBox;
struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;

// Selector matching, which the style-sheet module above layout installs.
struct LayoutStyleMatcher {
    // Starts a matching pass over the document (its tree and name
    // dictionary unchanged until end). 1 out of memory.
    ErrorNumber (*begin)(Umo_Document* document, void** pass);
    // 1 when the rule's selector selects element (a group node).
    int (*matches)(void* pass, const Umo_Rule* rule, Umo_Node* element);
    void (*end)(void* pass);
    // A name id every element the rule can select carries (its id key, one
    // of its class keys or its tag name, preferred in that order), or 0 when
    // any element may match. *complete is 0 when a name of the rule's subject
    // is not in the dictionary yet, so a later key may be narrower. Null: the
    // cascade tests every rule against every element.
    std::uint32_t (*ruleKey)(void* pass, const Umo_Rule* rule, int* complete);
};
// Installs the matcher (process-wide; null removes it); the style-sheet
// module installs its own at engine start. Without one only the element's
// rule slots apply.
void LayoutStyle_setMatcher(const LayoutStyleMatcher* matcher);

// For comparisons in tests and benchmarks: 1 makes the cascade test every
// rule of the index against every element, as without rule keys; 0 (the
// default) looks an element's rules up by its keys.
void LayoutStyle_setLinearScan(int on);

// Cascade levels of own values (flag bits 1-3).
enum : std::uint16_t {
    CascadeLevel_slots = 0,   // the element's rule slots
    CascadeLevel_default = 2, // importers' built-in sheets (priority below 1000)
    CascadeLevel_user = 4,    // the user sheet (1000-1999)
    CascadeLevel_author = 8,  // the document's own sheets (2000 and above)
    CascadeLevel_mask = 14,
};

// Applies the rules that select node to box: built-in sheets, the user
// sheet, the attribute rule slots, the author sheets, the style attribute.
// Builds the document's rule index when missing. 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_cascade(LayoutBox* box, Umo_Node* node);
// Applies one rule's declarations at a level: "inherit" takes the parent's
// value (z-index: the integer 0); an important value yields only to an
// important one and not from the author level to a user-level one; table
// displays and the engine's object and form-control displays stay unless the
// declaration is "none". 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_applyRule(LayoutBox* box, const Umo_Rule* rule, std::uint16_t level);
