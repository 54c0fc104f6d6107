// The HTML serialiser and the script support slots of the HTML importer:
// the markup or the text of an element's content, an attribute's value by
// name, markup parsed into an element and text appended to it. Text and
// attribute values are escaped, so that markup read, changed and written
// back never turns user text into markup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;
struct Umo_Property;

// The markup of node's content (node itself is not written) as a new
// NUL-terminated text (Heap_free), or null for no content. Text nodes have
// '&', '<' and '>' written as character references (except inside script
// and style); attribute values are quoted with "'" and have '&' and "'"
// written as references. 1 out of memory (nothing stored).
[[nodiscard]] ErrorNumber HtmlSerialise_markup(Umo_Document* document, Umo_Node* node, char16_t** text);
// The text of node's content: its text nodes joined, nothing escaped.
[[nodiscard]] ErrorNumber HtmlSerialise_text(Umo_Document* document, Umo_Node* node, char16_t** text);

// The attribute text of a property kept in an element's attribute rule
// (property id = attribute id), as the document's property formatter writes
// it: texts as stored, integers in decimal, lengths in pixels ("120px"),
// em, ex, inches and percentages with two decimals ("50.00%"), colours as
// #rrggbb; keyword values by the attribute keyword table; a flag as the
// attribute's name. Null when the value has no attribute text or memory
// runs out.
char16_t* HtmlAttr_valueText(const Umo_Property* property);

// The value of the attribute name (length units) of group as a new text, or
// null: null for unknown names and for the attributes the tree builder turns
// into style, links, names, form state, frames or handlers; "alt" gives the
// alternative text; any other the attribute rule's value. 8 when an argument
// is null; 1 out of memory.
[[nodiscard]] ErrorNumber HtmlImport_attribute(Umo_Document* document, Umo_Node* group, const char16_t* name,
                                               std::size_t length, char16_t** value);
