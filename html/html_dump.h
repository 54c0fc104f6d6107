// A text dump of a loaded document tree: one node a line, indented two
// spaces a level; elements by tag name (with their id), text quoted and
// escaped, links with their URL. Used by "nimbo dump" and the tests.
#pragma once

#include <cstddef>

#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;

// Receives one line (UTF-8, no line end), valid only during the call.
using HtmlDumpWriter = void (*)(void* data, const char* line, std::size_t length);

// Writes the document's title and character set, then the tree under node
// (the document root when null), for a document no other thread edits.
// 1 when memory fails.
[[nodiscard]] ErrorNumber HtmlDump_write(Umo_Document* document, Umo_Node* node, HtmlDumpWriter writer, void* data);

// Receives a piece of a line being built.
using HtmlDumpAppend = void (*)(void* data, const char* text, std::size_t length);

// Hands UTF-16 text to append as UTF-8 in double quotes, with quotes,
// backslashes, controls and lone surrogates escaped so that it stays on one
// line. Shared by the tree dump and the token dump.
void HtmlDump_appendQuoted(const char16_t* text, std::size_t length, HtmlDumpAppend append, void* data);
