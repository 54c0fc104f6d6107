// CSS style-sheet parser: recursive descent over the tokenizer's tokens that
// fills a document's style sheets with rules (selectors as interned keys) and
// rules with typed properties, with CSS 2.1 error recovery.
#pragma once

#include <cstddef>
#include <cstdint>

#include "css/css_tokenizer.h"
#include "css/css_values.h"
#include "platform/error.h"

struct EngineContext;
struct Umo_Document;
struct Umo_Rule;
struct Umo_StyleSheet;
struct Url;
struct VfsHandle;

// Selector entries that are combinators rather than key name ids.
constexpr std::uint32_t CssCombinator_child = 100000;
constexpr std::uint32_t CssCombinator_adjacent = 100001;

// Pseudo-class and pseudo-element flags of a compound.
enum : std::uint32_t {
    CssPseudo_firstChild = 1,
    CssPseudo_firstLine = 2,
    CssPseudo_firstLetter = 4,
    CssPseudo_link = 8,
    CssPseudo_visited = 16,
    CssPseudo_hover = 32,
    CssPseudo_active = 64,
    CssPseudo_focus = 128,
    CssPseudo_lang = 256,
    CssPseudo_before = 512,
    CssPseudo_after = 1024,
    // The flags that name parts of an element rather than states of it.
    CssPseudo_elements = CssPseudo_firstLine | CssPseudo_firstLetter | CssPseudo_before | CssPseudo_after,
};

// Entries a selector may hold (keys and combinators); a longer selector is dropped.
constexpr int CssSelector_maxEntries = 9;
// Classes a compound may hold; a compound with more drops its selector.
constexpr int CssSelector_maxClasses = 8;

// One selector of the rule set being parsed.
struct CssSelectorRecord {
    std::uint32_t entries[10];  // key ids and combinators; 0 ends the list
    std::uint32_t pseudo[10];   // flags of the entry with the same index
    std::uint32_t specificity;
    std::uint32_t count;        // entries used
    std::uint32_t invalid;      // a compound was unsupported, malformed or too long: no rule
};

struct CssImportChain;

// The state of one parse; made and destroyed by each entry point.
struct CssParser {
    EngineContext* engine;
    Umo_Document* document;       // interns keys and receives imports; null for declarations
    const Url* baseUrl;           // base of @import addresses (not owned)
    CssSelectorRecord* selectors;
    std::uint32_t currentSelector;
    std::uint32_t selectorCapacity;
    std::int32_t cdoDepth;
    Umo_Rule* rule;               // receives declarations
    Umo_StyleSheet* sheet;        // receives rules
    std::uint32_t handled;
    std::uint32_t ruleEnabled;
    CssTokenizer tokenizer;
    CssValuePart parts[15];
    std::uint32_t partCount;
    std::uint32_t inFunction;
    ErrorNumber error;
    std::uint32_t sheetMode;      // selector mode outside declaration blocks
    const CssImportChain* chain;  // the linked sheets being parsed, innermost first
    // Selector buffers, reused compound by compound.
    CssText idText;
    CssText keyText;
    std::uint32_t classCount;
    CssText classTexts[CssSelector_maxClasses];
    std::uint32_t classIds[CssSelector_maxClasses];
};

// Nested @import levels followed below a document's own sheet.
constexpr int CssImport_maxDepth = 8;

// Parses the UTF-16 text of a style element into sheet. Keys are interned in
// document's name dictionary; @import sheets resolve against baseUrl (may be
// null: imports are then ignored) and join document. Character entities of
// the text are decoded first. Returns the first hard error (1 out of memory,
// 46 stopped; 16 for a document without a name dictionary); rules added
// before it stay.
[[nodiscard]] ErrorNumber Css_parseSheet(EngineContext* engine, Umo_Document* document, const Url* baseUrl,
                                         const char16_t* text, std::size_t length, Umo_StyleSheet* sheet);
// Opens url (owned: destroyed in every case) with the document's address as
// referrer and parses the stream into sheet. An open failure is returned as is.
[[nodiscard]] ErrorNumber Css_parseLinkedSheet(EngineContext* engine, Umo_Document* document, Url* url,
                                               Umo_StyleSheet* sheet);
// The user style sheet: opens url (owned: destroyed in every case) without a
// referrer and parses it into sheet. Unlike a page's linked sheet it is not
// refused for the page's address. An open failure is returned as is.
[[nodiscard]] ErrorNumber Css_parseUserSheet(EngineContext* engine, Umo_Document* document, Url* url,
                                             Umo_StyleSheet* sheet);
// Parses an open stream (not closed here) into sheet, whose base URL becomes a
// copy of url; url is owned and destroyed.
[[nodiscard]] ErrorNumber Css_parseSheetStream(EngineContext* engine, Umo_Document* document, Url* url,
                                               VfsHandle* stream, Umo_StyleSheet* sheet);
// Parses a declaration list (a style attribute) into rule. 1 out of memory.
[[nodiscard]] ErrorNumber Css_parseStyleAttribute(const char16_t* text, std::size_t length, Umo_Rule* rule);
// Sets one property from its name and value text (text after the value's
// terms, such as "!important", is ignored). 8 for a name that is no CSS
// property (nothing changed); changed (may be null) tells whether rule changed.
[[nodiscard]] ErrorNumber Css_setPropertyText(Umo_Rule* rule, const char16_t* name, std::size_t nameLength,
                                              const char16_t* value, std::size_t valueLength, int* changed);
// 1 when the media list text names a medium this browser renders ("all",
// "screen" or a beginning of them), 0 otherwise and for an empty list.
int Css_mediaApplies(const char16_t* text, const char16_t* end);

// Makes the rule of one selector record: a copy of scratch's declarations,
// one selector part per entry, the specificity as priority; added to sheet,
// which adds its origin bonus. Empty and invalid records add nothing. 1 out
// of memory.
[[nodiscard]] ErrorNumber Css_addRule(Umo_StyleSheet* sheet, const Umo_Rule* scratch, const CssSelectorRecord* record);
