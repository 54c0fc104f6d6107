// The cascade of a computed box: the rules of the document's style sheets
// that select the element, in priority order at their levels, and the
// element's own rule slots.
#pragma once

#include <cstdint>

#include "engine/document/style_matcher.h"
#include "platform/error.h"

struct EngineContext;
struct LayoutBox;
struct StylePool;
struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;

// Installs the matcher on the engine (null removes it); the style-sheet
// module installs its own at engine start. Without one only the element's
// rule slots apply.
void LayoutStyle_setMatcher(EngineContext* ctx, const LayoutStyleMatcher* matcher);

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
// LayoutBox_cascade for a box of pool (null: none): an element takes what
// the rules that ask no more of an element and its ancestors than their
// names (LayoutStyleMatcher::siblingSensitive) selected of a recent element
// of the pool with the same tag name and classes, neither with an id, under
// the same parent or under a sibling of it with the same names (no id),
// and tests only its other candidate rules; the pool keeps them
// (StylePool::siblingRules). 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_cascadeInPool(LayoutBox* box, Umo_Node* node, StylePool* pool);
// The candidate rules of an element that ask more of it or of its
// ancestors than their names (LayoutStyleMatcher::siblingSensitive: a
// place among siblings, a sibling before, a link or interaction state), a
// few at most, and which of them select it.
struct LayoutCascadeMarks {
    static constexpr std::uint32_t capacity = 8;
    const Umo_Rule* rules[capacity];
    std::uint8_t selected[capacity];
    std::uint32_t count;
};
// Whether node's style follows from its names and from which of its marked
// candidate rules select it: an element with no id, no presentational
// attributes' rule and no style attribute, whose candidate rules in the
// document's sheets (those filed under its classes, its tag name, and
// those any element may match) include at most LayoutCascadeMarks::capacity
// marked ones; *marks gets those and what they said of node. A like element
// of node (LayoutCascade_likeElement) that the marked rules select as they
// select node (LayoutCascade_sameMarks) matches the same rules. held: the
// sheets the caller holds locked (StylePool::sheetsHeld; null: none).
// Without a matcher that keys and marks its rules, or out of memory
// building the index, the answer is false.
bool LayoutCascade_styleFromNames(Umo_Document* document, Umo_Node* node, const void* held,
                                  LayoutCascadeMarks* marks);
// Whether each rule of marks selects node as it selected the element marks
// were taken of (true without rules). held as above; without the keyed
// index (out of memory) the answer is false.
bool LayoutCascade_sameMarks(Umo_Document* document, Umo_Node* node, const LayoutCascadeMarks* marks,
                             const void* held);
// Whether node, an element whose style follows from its names
// (LayoutCascade_styleFromNames), stands for other in the cascade: the same
// tag name and classes, other without an id, a presentational attributes'
// rule or a style attribute, and other's parent node's or a sibling of it
// of the same names, neither with an id.
bool LayoutCascade_likeElement(const Umo_Node* node, const Umo_Node* other);
// An empty record of what a pool keeps for siblings (StylePool::siblingRules);
// null when out of memory.
void* LayoutCascade_newSiblingRules();
// Frees what a pool keeps for siblings (StylePool::siblingRules). Null accepted.
void LayoutCascade_freeSiblingRules(void* kept);
// Applies one rule's declarations at a level: "inherit" takes the parent's
// value (z-index: the integer 0); an important value yields only to an
// important one and not from the author level to a user-level one; table
// displays and the engine's object and form-control displays stay unless the
// declaration is "none". 1 out of memory.
[[nodiscard]] ErrorNumber LayoutBox_applyRule(LayoutBox* box, const Umo_Rule* rule, std::uint16_t level);
