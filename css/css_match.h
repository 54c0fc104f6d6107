// Selector matching: whether an element of a document tree is selected by a
// style rule's selector parts (interned compound keys, combinators and
// pseudo-class flags), the step of the cascade that picks an element's rules.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct NameDict;
struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;

// The dynamic states of an element (CssPseudo_link, _visited, _hover,
// _active, _focus) as the cascade knows them.
using CssElementState = std::uint32_t (*)(void* data, Umo_Node* element);

struct CssKeyParts;
struct CssRuleFacts;

// The words of the ancestor filter: a bit set of the names (tag, id, classes
// and style ids) of an element's ancestors, which rejects a rule whose
// ancestor compounds name something no ancestor carries before any walk.
constexpr int CssAncestorFilter_words = 8;

// A matcher for one cascade pass over a document whose tree and name
// dictionary do not change during the pass (the caller holds the read lock).
struct CssMatcher {
    const NameDict* names;
    CssKeyParts* keys;       // the compounds of key ids met so far, by id
    std::uint32_t keyCount;  // entries of keys
    std::uint16_t bodyTag;     // "body", which the root section also answers to
    std::uint16_t sectionTag;  // "nimbosection", the root section (0: none in the dictionary)
    std::uint16_t htmlTag;     // "html", the parent the root section's rules see above it
    CssElementState state;   // null: only a link URL counts, as :link
    void* stateData;
    ErrorNumber error;       // 1 when memory ran out (the rule did not match)
    // What one cascade of filterElement learnt of it: the ancestor filter,
    // made when a rule with ancestor compounds first meets the element, and
    // its previous sibling element, found when a rule with "+" before its
    // subject first asks. Forgotten when another element comes, when the
    // element's own names changed, or when filterFirstRule comes again for
    // it (a new cascade of the element: the tree may have changed since).
    // Init turns the filter on; noFilter 1 matches by the walk alone.
    std::uint64_t filterBits[CssAncestorFilter_words];
    std::uint32_t filterMask;   // bit numbers are hashes masked by this (tests narrow it before matching)
    std::uint32_t noFilter;
    Umo_Node* filterElement;
    const Umo_Rule* filterFirstRule;
    std::uint64_t filterOwnNames;  // a hash of filterElement's own tag, id and style ids
    std::uint8_t filterMade;
    std::uint8_t previousKnown;
    Umo_Node* previous;            // filterElement's previous sibling element when previousKnown
    Umo_Node* current;             // the element of the call under way when it went through this state, else null
    // What the pass learnt of each rule it met (its subject's pseudo-element
    // and the filter bits its ancestor compounds need), by rule address: the
    // rules stay as they are while the pass lasts.
    CssRuleFacts* facts;
    std::uint32_t factsCapacity;  // a power of two, or 0
    std::uint32_t factsCount;
};

// Sets up a matcher over document's name dictionary. 1 out of memory, 16
// for a document without a dictionary.
[[nodiscard]] ErrorNumber CssMatcher_init(CssMatcher* matcher, Umo_Document* document);
void CssMatcher_final(CssMatcher* matcher);

// 1 when element (a group node) is selected by rule's selector, else 0.
// The root section answers to "body" too: it holds the body's classes, id
// and style, so the rules written for the body are its rules, "html body"
// and "html > body" among them.
// pseudoElement 0 asks for the element itself, otherwise one of the
// pseudo-element flags (first-line, first-letter, before, after): then only
// rules whose subject carries that flag match.
int CssMatcher_matches(CssMatcher* matcher, const Umo_Rule* rule, Umo_Node* element, std::uint32_t pseudoElement);

// Tests count rules against element (pseudoElement 0) as one new cascade
// of it: selected[i] becomes 1 when rules[i] selects it, else 0. What the
// matcher learnt of the element before (its ancestor filter, its previous
// sibling) is made anew once for the whole list.
void CssMatcher_matchList(CssMatcher* matcher, const Umo_Rule* const* rules, std::uint32_t count, Umo_Node* element,
                          std::uint8_t* selected);

struct EngineContext;
// Installs this matcher as the one the layout cascade selects rules with.
[[nodiscard]] ErrorNumber Css_registerMatcher(EngineContext* ctx);
