// Each document's ordered list of style sheets beside the engine's default
// style, and the preloading of the images that style rules name.
#pragma once

#include <cstdint>

#include "engine/document/property.h"
#include "engine/document/style.h"
#include "platform/error.h"

struct EngineContext;

struct Url;
struct Umo_Document;
struct Umo_Node;
struct RuleIndex;

struct Umo_StyleSheetList {
    Umo_Document* document;
    Umo_StyleSheet** sheets;     // zero-terminated; one reference each, owned by the list
    RuleIndex* ruleIndex;        // built by the style matcher, freed with the list
    Umo_Property** defaultStyle; // the engine's default style, one slot per property id
    // Kept by the style matcher: the name ids it caches and its work buffers.
    std::uint32_t nameIds[8];
    void* keyBuffer;
    void* matchedBuffer;
    void* markBuffer;
    std::uint32_t count;         // sheets in the array
};

// What adding a sheet and preloading its images need of the document. The
// document representation supplies one for its documents; tests supply
// their own.
struct Umo_StyleHost {
    // Nonzero when images of style rules are to be preloaded: the document
    // has a URL and the setting "EnableImages" of section "Core" is nonzero.
    int (*imagesEnabled)(Umo_Document* document);
    // Loads the image of text (length code units) resolved against
    // sheetBase when given, else the document's base URL, else its URL; the
    // image node is made in a new numbered hidden group whose number comes
    // back. 1 out of memory or when the URL cannot be made or resolved.
    ErrorNumber (*loadImage)(Umo_Document* document, const Url* sheetBase, const char16_t* text,
                             std::uint32_t length, std::int32_t* groupNumber);
    // The document's write lock around changes of its sheet list; its error
    // ends the add.
    ErrorNumber (*writeLock)(Umo_Document* document);
    void (*writeUnlock)(Umo_Document* document);
    // Installed as every added sheet's change callback with the document as data.
    Umo_StyleSheetChange sheetChanged;
    // Queues a full update of the document.
    void (*requestUpdate)(Umo_Document* document);
};

// A new empty list for document sharing defaultStyle (not owned). 1 out of memory.
[[nodiscard]] ErrorNumber Umo_StyleSheetList_create(Umo_Document* document, Umo_Property** defaultStyle,
                                                    Umo_StyleSheetList** out);
// Frees the rule index, releases every sheet and frees the matcher's buffers
// and the list. Null accepted.
void Umo_StyleSheetList_destroy(Umo_StyleSheetList* list);
// Appends sheet, taking over the caller's reference. 1 out of memory (the
// caller keeps its reference then).
[[nodiscard]] ErrorNumber Umo_StyleSheetList_add(Umo_StyleSheetList* list, Umo_StyleSheet* sheet);
// The first sheet with a new reference the caller releases, or null.
Umo_StyleSheet* Umo_StyleSheetList_first(Umo_StyleSheetList* list);
// The sheet after sheet with a new reference; null (no reference taken) when
// sheet is the last or not in the list.
Umo_StyleSheet* Umo_StyleSheetList_next(Umo_StyleSheetList* list, Umo_StyleSheet* sheet);
// Number of sheets in the list.
std::uint32_t Umo_StyleSheetList_count(const Umo_StyleSheetList* list);
// Enters (and leaves, in reverse) the locks of every sheet of the list, as a
// layout pass and the style matcher hold them: after the document's
// page-list lock, never before it (docs/architecture.md). Null accepted.
void Umo_StyleSheetList_lock(Umo_StyleSheetList* list);
void Umo_StyleSheetList_unlock(Umo_StyleSheetList* list);

// Adds sheet to the list's document through host: when host->imagesEnabled,
// preloads for every rule in order the images of background-image then
// list-style-image (the first error is returned and the sheet is not added);
// then, under the document's write lock, appends it and drops the rule index
// (the matcher rebuilds it with the new sheet's rules); installs the change
// callback and queues a full update. On success the list owns the caller's
// reference; on failure the caller keeps it.
[[nodiscard]] ErrorNumber Umo_StyleSheetList_addSheet(const Umo_StyleHost* host, Umo_StyleSheetList* list,
                                                      Umo_StyleSheet* sheet);
// Preloads through host the image of the rule's first declaration of
// propertyId (3 or 48): a declaration without a value adds the reference
// property (145 for 48, else 144) as integer 0; a text declaration loads the
// image and adds the reference property with the group's number; both with
// the found declaration's flags. Other types and an absent declaration do
// nothing; the found declaration stays as it is. sheet (may be null) gives
// the base URL when it has one.
[[nodiscard]] ErrorNumber Umo_Rule_preloadImageWith(const Umo_StyleHost* host, Umo_Document* document,
                                                    Umo_StyleSheet* sheet, Umo_Rule* rule, std::uint32_t propertyId);
// Umo_Rule_preloadImageWith for background-image, then list-style-image; the
// first error is returned.
[[nodiscard]] ErrorNumber Umo_Rule_preloadImagesWith(const Umo_StyleHost* host, Umo_Document* document,
                                                     Umo_StyleSheet* sheet, Umo_Rule* rule);

// ---------------------------------------------------------------- documents

// The host of real documents: images are preloaded when the document has a
// URL and "EnableImages" ("Core", default 1) is nonzero; an image goes into a
// new numbered hidden group as an image node (resolution 96, flags 524).
extern const Umo_StyleHost Umo_Document_styleHost;

// Umo_StyleSheetList_addSheet on the document's own list. 16 for a null
// document or sheet, 8 for a document without a list (closed); a failed
// image preload or write lock returns its error with the sheet not added.
[[nodiscard]] ErrorNumber Umo_Document_addStyleSheet(Umo_Document* document, Umo_StyleSheet* sheet);
// Under the read lock, the first sheet (previous null) or the one after
// previous, with a reference the caller releases; null past the end, for a
// sheet not in the list and for a null document. Always 0.
ErrorNumber Umo_Document_getStyleSheet(Umo_Document* document, Umo_StyleSheet* previous, Umo_StyleSheet** sheet);
// The document's list itself (no lock, no reference); null for null.
Umo_StyleSheetList* Umo_Document_getStyleSheets(Umo_Document* document);
// Umo_Rule_preloadImageWith for a document (sheet may be null).
[[nodiscard]] ErrorNumber Umo_Rule_preloadImage(Umo_Document* document, Umo_StyleSheet* sheet, Umo_Rule* rule,
                                                std::uint32_t propertyId);
// Preloads the images of a style attribute's rule (without a sheet, when the
// document preloads at all) and makes it the group's style-attribute rule
// (rule slot 2). On success the group owns rule; on failure (the preload's
// error, 1537, 1539, the write lock's error, 1 out of memory) the caller
// still does.
[[nodiscard]] ErrorNumber Umo_Group_setStyleRule(Umo_Document* document, Umo_Node* group, Umo_Rule* rule);

// ---------------------------------------------------------------- default style

// Fills the values of the default style (the computed-style module's).
using Umo_DefaultStyleFiller = ErrorNumber (*)(Umo_Property** slots);

// The engine's default style: one block of 155 values, slot i pointing at
// value i, each holding its id and no value, then filled by filler (may be
// null). 1 out of memory; a filler's error is returned after every value and
// the block are freed; the slots are null on failure.
[[nodiscard]] ErrorNumber Umo_DefaultStyle_initWith(Umo_Property** slots, Umo_DefaultStyleFiller filler);
// Umo_DefaultStyle_initWith with the computed-style module's filler.
[[nodiscard]] ErrorNumber Umo_DefaultStyle_init(Umo_Property** slots);
// Runs filler over the engine's default style (the layout module gives the
// initial values when it registers). Values set before a failure stay and
// are freed with the style. The filler's error; Err_nullArgument without an
// engine's document context or filler.
[[nodiscard]] ErrorNumber Umo_DefaultStyle_fill(EngineContext* ctx, Umo_DefaultStyleFiller filler);
// Frees every value of the block and the block; clears the slots. Slots
// already clear are accepted.
void Umo_DefaultStyle_free(Umo_Property** slots);
