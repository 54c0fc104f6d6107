// Each document's ordered list of style sheets beside the engine's default
// style, and the preloading of the images that style rules name.
#pragma once

#include <cstdint>

#include "engine/document/property.h"
#include "engine/document/style.h"
#include "platform/error.h"

struct Url;
struct Umo_Document;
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
    // The document's write lock around changes of its sheet list.
    void (*writeLock)(Umo_Document* document);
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

// Adds sheet to the list's document: when host->imagesEnabled, preloads for
// every rule in order the images of background-image then list-style-image
// (the first error is returned and the sheet is not added); then appends it
// under the document's write lock, installs the change callback and queues a
// full update. On success the list owns the caller's reference.
[[nodiscard]] ErrorNumber Umo_StyleSheetList_addSheet(const Umo_StyleHost* host, Umo_StyleSheetList* list,
                                                      Umo_StyleSheet* sheet);
// Preloads the image of the rule's first declaration of propertyId (3 or
// 48): a declaration without a value adds the reference property (145 for
// 48, else 144) as integer 0; a text declaration loads the image and adds
// the reference property with the group's number; both with the found
// declaration's flags. Other types and an absent declaration do nothing.
// sheet (may be null) gives the base URL when it has one.
[[nodiscard]] ErrorNumber Umo_Rule_preloadImage(const Umo_StyleHost* host, Umo_Document* document,
                                                Umo_StyleSheet* sheet, Umo_Rule* rule, std::uint32_t propertyId);

// Fills the values of the default style (the computed-style module's).
using Umo_DefaultStyleFiller = ErrorNumber (*)(Umo_Property** slots);
// Umo_Rule_preloadImage for background-image, then list-style-image; the
// first error is returned. A style attribute's rule is preloaded this way
// without a sheet before it is set on its group.
[[nodiscard]] ErrorNumber Umo_Rule_preloadImages(const Umo_StyleHost* host, Umo_Document* document,
                                                 Umo_StyleSheet* sheet, Umo_Rule* rule);

// The engine's default style: one block of 155 values, slot i pointing at
// value i, each holding its id and no value, then filled by filler (may be
// null). 1 out of memory; a filler's error is returned after every value and
// the block are freed; the slots are null on failure.
[[nodiscard]] ErrorNumber Umo_DefaultStyle_initWith(Umo_Property** slots, Umo_DefaultStyleFiller filler);
// Umo_DefaultStyle_initWith with the computed-style module's filler when it
// is in the tree.
[[nodiscard]] ErrorNumber Umo_DefaultStyle_init(Umo_Property** slots);
// Frees every value of the block and the block; clears the slots. Slots
// already clear are accepted.
void Umo_DefaultStyle_free(Umo_Property** slots);
