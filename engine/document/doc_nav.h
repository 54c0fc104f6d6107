// Finding elements by id or name, in one document or across the documents
// of one window, and turning a window-target name ("_self", "_blank",
// "_parent", "_top" or a frame name) into a node reference.
#pragma once

#include <cstdint>

#include "engine/document/node_ref.h"
#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;

// Tag identifiers of the elements that hold frame documents.
enum : std::uint32_t {
    DocNav_tagFrame = 48,
    DocNav_tagIframe = 60,
};

// The first group in document order whose name key or "#"-prefixed id key
// matches text (length 0: NUL-terminated) and, when tag is not 0, whose tag
// is tag; *node carries a reference. A null document or text, or a name the
// document's dictionary does not hold, gives null and 0; 1550 when the found
// group is being destroyed; 1 when the "#" key text cannot be made.
[[nodiscard]] ErrorNumber DocNav_findByIdOrName(Umo_Document* document, Umo_Node** node, std::uint32_t tag,
                                                const char16_t* text, std::uint32_t length);

// How DocNav_findAll matches groups.
enum : std::uint32_t {
    DocNav_idOrName = 0,  // the name key or the "#"-prefixed id key is text
    DocNav_idOnly = 1,    // the id key is text
    DocNav_tagOnly = 2,   // text is not used
};

struct NodeArray;

// Appends to out (each with a reference) the groups of the document in
// document order that match text as how says and, when tag is not 0, whose
// tag is tag or tag2 (tag2 0: tag only); at most limit of them (0: all). A
// text the document's dictionary does not hold finds nothing. 1 when memory
// runs out (what was found stays in out).
[[nodiscard]] ErrorNumber DocNav_findAll(Umo_Document* document, NodeArray* out, std::uint32_t limit,
                                         std::uint32_t how, std::uint32_t tag, std::uint32_t tag2,
                                         const char16_t* text, std::uint32_t length);

// DocNav_findByIdOrName over the open documents of the engine, in the
// context's list order; the first hit becomes ref. within (null: every
// document) limits the search to the documents whose outermost document is
// within's outermost one, so a page never reaches into frames of another
// window. The first error stops the search.
[[nodiscard]] ErrorNumber DocNav_findInAllDocuments(EngineContext* ctx, NodeRef* ref, std::uint32_t tag,
                                                    const char16_t* text, std::uint32_t length,
                                                    Umo_Document* within);

// The reference a window-target name from source stands for: "_self" the
// source's frame element, "_blank" the top-level window, "_parent" the
// parent's frame element (the top level without a parent), "_top" the
// outermost document's frame element; other names are frame then inline
// frame names searched in source's window, and stay empty (kind 0) when no
// element has them. Keywords compare without case and only at their length.
[[nodiscard]] ErrorNumber DocNav_resolveTarget(EngineContext* ctx, Umo_Document* source, const char16_t* name,
                                               NodeRef* ref);

// The reference where a link of source should load: the link's own target
// text, else the document's default target ("_blank" as default counts as
// "_self"); a frame name nobody holds gives the top-level window. 1 without
// any target text or when memory runs out.
[[nodiscard]] ErrorNumber DocNav_linkTarget(EngineContext* ctx, Umo_Document* source, Umo_Node* link, NodeRef* ref);
