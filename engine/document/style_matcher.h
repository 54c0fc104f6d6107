// The record through which the cascade matches the selectors of style
// rules: the style-sheet module fills it, the engine holds it.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;

// Selector matching of style rules, which the style-sheet module provides
// and layout's cascade calls (EngineContext::styleMatcher).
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
    // Tests count rules against element at once, as one new cascade of it
    // (what the pass learnt of the element before is forgotten): selected[i]
    // becomes 1 when rules[i] selects it, else 0. Null: the cascade asks
    // matches for each rule.
    void (*matchList)(void* pass, const Umo_Rule* const* rules, std::uint32_t count, Umo_Node* element,
                      std::uint8_t* selected);
    // 0 when what the rule asks of an element and of its ancestors is their
    // names alone (tag, classes, id: no position among siblings, no sibling
    // before, no link or interaction state), so it selects an element
    // exactly when it selects each sibling of it with the same names, and
    // each child of a like sibling of its parent; 1 otherwise. Null: every
    // rule counts as 1, and no element shares another's matched rules.
    int (*siblingSensitive)(const Umo_Rule* rule);
};
