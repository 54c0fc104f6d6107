// The header and footer table of a paged document: records naming the
// header, footer and page-background nodes that a section's pages use by id.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;

// The nodes are borrowed: the importer keeps them in the document (in a
// hidden group, outside the flows) for the document's life.
struct Umo_HeaderFooter {
    std::int32_t id;
    std::intptr_t word;
    Umo_Node* header;
    Umo_Node* footer;
    Umo_Node* page;
    Umo_HeaderFooter* next;
};

// Appends a record to the document's table. Callers hold the write lock.
// 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Document_addHeaderFooter(Umo_Document* document, std::int32_t id, Umo_Node* header,
                                                       Umo_Node* footer, Umo_Node* page);
// The first record of the table, or null. Callers hold the read lock.
const Umo_HeaderFooter* Umo_Document_headerFooters(const Umo_Document* document);
// Frees the table at close.
void Umo_Document_freeHeaderFooters(Umo_Document* document);
