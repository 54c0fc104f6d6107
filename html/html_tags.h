// HTML tag ids: the importer's vocabulary of 117 markup tokens and element
// names (html_tags.def), their lookup by name and the raw-text class.
#pragma once

#include <cstddef>
#include <cstdint>

enum HtmlTag : std::uint32_t {
    HtmlTag_unknown = 0,
#define HTML_TAG(id, ident, name) HtmlTag_##ident = id,
#include "html/html_tags.def"
#undef HTML_TAG
    // Tables indexed by tag id have this many entries (0 to 117).
    HtmlTag_count = 118,
};

// The names packed NUL-separated in id order, ending with an empty name: the
// keyword list of the document's name dictionary.
extern const char HtmlTag_packedNames[];

// Name of a tag id (static text), or null for 0 and ids out of range.
const char* HtmlTag_name(std::uint32_t tag);

// Id of the first length units of name compared without regard to ASCII
// case, or 0 when it is not a tag of the list. Null name with length 0 gives 0.
std::uint32_t HtmlTag_lookup(const char16_t* name, std::size_t length);

// True for the elements whose content is not parsed as markup: the marked
// sections and conditional sections (1-7, 10), iframe, noembed, noframes,
// noscript, plaintext, script, style, textarea, title and xmp.
bool HtmlParser_isRawText(std::uint32_t tag);
