// A text dump of a document's laid-out pages: each page with its rectangle,
// then its items in drawing order — boxes, and text runs grouped into lines
// by baseline — lengths in thousandths of an inch, y upward from the top.
#pragma once

#include <cstddef>

#include "platform/error.h"

struct Umo_Document;

// Receives one line of the dump (without its newline).
using LayoutDumpWriter = void (*)(void* data, const char* line, std::size_t length);

// Writes the dump of every page of the page list, first to last. The caller
// holds no page-list lock. Page-list errors other than the end of the list.
[[nodiscard]] ErrorNumber LayoutDump_write(Umo_Document* document, LayoutDumpWriter writer, void* data);
