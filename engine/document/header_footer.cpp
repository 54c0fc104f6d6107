// The header and footer table of a paged document.
#include "engine/document/header_footer.h"

#include "engine/document/document_internal.h"
#include "platform/heap.h"

// Keeps a document's header and footer records in a linked list in insertion order, repeated ids
// included; freeing releases the records but not the nodes they point to.
ErrorNumber Umo_Document_addHeaderFooter(Umo_Document* document, std::int32_t id, Umo_Node* header, Umo_Node* footer,
                                         Umo_Node* page)
{
    auto* record = static_cast<Umo_HeaderFooter*>(Heap_alloc(sizeof(Umo_HeaderFooter)));
    if (record == nullptr)
        return Err_outOfMemory;
    *record = Umo_HeaderFooter{id, 0, header, footer, page, nullptr};
    // Walking the links' addresses lets an empty list and a tail take the same store.
    Umo_HeaderFooter** at = &document->headerFooters;
    while (*at != nullptr)
        at = &(*at)->next;
    *at = record;
    return Err_none;
}

const Umo_HeaderFooter* Umo_Document_headerFooters(const Umo_Document* document)
{
    return document != nullptr ? document->headerFooters : nullptr;
}

void Umo_Document_freeHeaderFooters(Umo_Document* document)
{
    Umo_HeaderFooter* r = document->headerFooters;
    while (r != nullptr) {
        // Read before the free, since r is gone afterwards.
        Umo_HeaderFooter* next = r->next;
        Heap_free(r);
        r = next;
    }
    // Without this a repeated call would free the records twice.
    document->headerFooters = nullptr;
}
