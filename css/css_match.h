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

struct EngineContext;
// Installs this matcher as the one the layout cascade selects rules with.
[[nodiscard]] ErrorNumber Css_registerMatcher(EngineContext* ctx);
